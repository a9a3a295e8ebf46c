// Data sets through DCMTK: the transfer-syntax registry, encoding and decoding
// in a given transfer syntax, and element values as the PACS commands read them.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "dimse/pdu.h"
#include "ipc/result.h"

namespace clv::dimse {

// Keeps DCMTK from logging warnings to standard error.
void quiet_toolkit();

// Whether DCMTK's data dictionary loaded (it is read from a file at run time).
Status check_dictionary();

// The registry's entry for a UID (trailing NUL and white space ignored), or
// "transfer syntax ที่ไม่รู้จัก: {uid as given}".
Result<E_TransferSyntax> lookup_transfer_syntax(std::string_view uid);

// The whole data set written in `xfer`, explicit lengths.
Result<ByteVec> encode_dataset(DcmDataset& dataset, E_TransferSyntax xfer);
// Reads a data set encoded in `xfer` (a deflated one refused when it
// inflates to more than `max_inflated` bytes); failures are read_error_text
// of the toolkit's error, or the text of its throw (toolkit_guard.h).
Result<std::unique_ptr<DcmDataset>> decode_dataset(std::span<const std::uint8_t> bytes, E_TransferSyntax xfer,
                                                   std::size_t max_inflated = std::size_t{1} << 30);
std::string read_error_text(const OFCondition& cond);

// The element's value as text: several values joined by "\", trailing NUL and
// spaces removed, white space trimmed; text of an answer without Specific
// Character Set read one byte per character, TIS-620 moved to Thai.
std::string element_text(DcmDataset& dataset, std::uint16_t group, std::uint16_t element);

}  // namespace clv::dimse
