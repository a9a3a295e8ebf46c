// Whether a received object's Pixel Data is encoded the way the transfer
// syntax of the context it came on says. A node that does not transcode may
// write an object stored compressed on whatever context was accepted for its
// class (Odil does): a file built from it would name one syntax and hold
// another, and no viewer could decode it.
#pragma once

#include <string_view>

#include "dimse/dataset_guard.h"
#include "ipc/result.h"

namespace clv::dimse {

// Native Pixel Data under a native syntax, fragments under an encapsulated
// one; and fragments whose first codestream is of the syntax's family (JPEG
// by its start-of-frame marker: DCT, lossless or JPEG-LS; JPEG 2000; RLE by
// its header; MPEG by its start code). A data set without Pixel Data, and a
// first fragment too short to tell, pass. The failure names what was found.
Status check_pixel_encoding(const PixelDataShape& pixels, std::string_view transfer_syntax);

}  // namespace clv::dimse
