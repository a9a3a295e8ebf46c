// The text of a query answer in UTF-8, as its Specific Character Set (0008,0005)
// declares it.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <string>
#include <string_view>

namespace clv::dimse {

// Thai in TIS-620 (ISO_IR 166) is decoded here, byte by byte: DCMTK's
// converter gives up on a whole value, and stops the data set, at the first
// byte TIS-620 leaves undefined, which left the rest as raw bytes that read as
// replacement characters. Here only such a byte becomes U+FFFD. Every other
// declared set goes to DCMTK's converter. Without (0008,0005) nothing changes.
void answer_text_to_utf8(DcmDataset& answer);

// TIS-620 bytes as UTF-8; the bytes TIS-620 does not define become U+FFFD.
std::string tis620_text(std::string_view bytes);

}  // namespace clv::dimse
