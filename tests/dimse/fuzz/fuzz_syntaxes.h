// The transfer syntaxes a peer's data set may come in, picked by one byte.
#pragma once

#include <cstdint>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace clv::fuzz {

inline E_TransferSyntax syntax(std::uint8_t pick) {
  static constexpr E_TransferSyntax kSyntaxes[] = {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit,
                                                   EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit};
  return kSyntaxes[pick % 4];
}

}  // namespace clv::fuzz
