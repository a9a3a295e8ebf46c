// DICOM Part 10 files: the file meta header written for received objects, the
// check that a received data set is the object its command names, and the
// walk and reading of a file's meta group for sending.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dimse/pdu.h"
#include "ipc/result.h"

namespace clv::dimse {

// This program's own implementation class UID (a 2.25 UUID-derived root) and
// version name, written into the files it makes.
inline constexpr char kImplementationClassUid[] = "2.25.287984723099746440370381556801878324546";
inline constexpr char kImplementationVersion[] = "CALVORA ";

// Preamble, "DICM" and the meta group (version, SOP class, SOP instance,
// transfer syntax, implementation class UID and version), explicit VR little
// endian; the data set follows unchanged.
Result<ByteVec> file_meta_header(std::string_view sop_class, std::string_view sop_instance,
                                 std::string_view transfer_syntax);
// The header followed by the data set: the whole Part 10 file.
Result<ByteVec> build_file_meta(std::string_view sop_class, std::string_view sop_instance,
                                std::string_view transfer_syntax, std::span<const std::uint8_t> data_set);

// Whether the data set's own SOP Class UID and SOP Instance UID are those of
// the command that carried it, and its Pixel Data is encoded as the transfer
// syntax says (pixel_encoding.h); a failure names the mismatch.
Status check_dataset_identity(std::span<const std::uint8_t> data_set, std::string_view transfer_syntax,
                              std::string_view sop_class, std::string_view sop_instance);

// Where the data set starts, after the last group 0002 element; none when the
// bytes are not a Part 10 file whose meta group can be walked.
std::optional<std::size_t> find_meta_group_end(std::span<const std::uint8_t> file);

struct FileMeta {
  std::string sop_class;
  std::string sop_instance;
  std::string transfer_syntax;
};
// Reads the meta group with the toolkit's reader; failures are English texts.
Result<FileMeta> read_file_meta(std::span<const std::uint8_t> file, std::size_t meta_end);

}  // namespace clv::dimse
