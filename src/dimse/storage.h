// The storage SOP classes and transfer syntaxes the receiver accepts and
// C-GET proposes, and the handling of one C-STORE request shared by both.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dimse/message.h"

namespace clv::dimse {

inline constexpr char kVerification[] = "1.2.840.10008.1.1";
inline constexpr char kFindStudyRoot[] = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr char kMoveStudyRoot[] = "1.2.840.10008.5.1.4.1.2.2.2";
inline constexpr char kGetStudyRoot[] = "1.2.840.10008.5.1.4.1.2.2.3";
inline constexpr char kExplicitLE[] = "1.2.840.10008.1.2.1";
inline constexpr char kImplicitLE[] = "1.2.840.10008.1.2";

inline constexpr std::array<std::string_view, 37> STORAGE_SOP_CLASSES = {
    "1.2.840.10008.5.1.4.1.1.1",        "1.2.840.10008.5.1.4.1.1.1.1",     "1.2.840.10008.5.1.4.1.1.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.2",      "1.2.840.10008.5.1.4.1.1.1.2.1",   "1.2.840.10008.5.1.4.1.1.1.3",
    "1.2.840.10008.5.1.4.1.1.2",        "1.2.840.10008.5.1.4.1.1.2.1",     "1.2.840.10008.5.1.4.1.1.3.1",
    "1.2.840.10008.5.1.4.1.1.4",        "1.2.840.10008.5.1.4.1.1.4.1",     "1.2.840.10008.5.1.4.1.1.6.1",
    "1.2.840.10008.5.1.4.1.1.7",        "1.2.840.10008.5.1.4.1.1.7.1",     "1.2.840.10008.5.1.4.1.1.7.2",
    "1.2.840.10008.5.1.4.1.1.7.3",      "1.2.840.10008.5.1.4.1.1.7.4",     "1.2.840.10008.5.1.4.1.1.12.1",
    "1.2.840.10008.5.1.4.1.1.12.1.1",   "1.2.840.10008.5.1.4.1.1.12.2",    "1.2.840.10008.5.1.4.1.1.12.2.1",
    "1.2.840.10008.5.1.4.1.1.13.1.3",   "1.2.840.10008.5.1.4.1.1.20",      "1.2.840.10008.5.1.4.1.1.128",
    "1.2.840.10008.5.1.4.1.1.130",      "1.2.840.10008.5.1.4.1.1.481.1",   "1.2.840.10008.5.1.4.1.1.77.1.1",
    "1.2.840.10008.5.1.4.1.1.77.1.1.1", "1.2.840.10008.5.1.4.1.1.77.1.4",  "1.2.840.10008.5.1.4.1.1.77.1.4.1",
    "1.2.840.10008.5.1.4.1.1.77.1.5.1", "1.2.840.10008.5.1.4.1.1.104.1",   "1.2.840.10008.5.1.4.1.1.88.11",
    "1.2.840.10008.5.1.4.1.1.88.22",    "1.2.840.10008.5.1.4.1.1.88.33",   "1.2.840.10008.5.1.4.1.1.88.59",
    "1.2.840.10008.5.1.4.1.1.88.67",
};

inline constexpr std::array<std::string_view, 17> STORAGE_TRANSFER_SYNTAXES = {
    "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103", "1.2.840.10008.1.2.4.104", "1.2.840.10008.1.2.4.105",
    "1.2.840.10008.1.2.4.106",
};

// Bytes buffered for incoming data sets by every association of the process.
ReceiveBudget& receive_budget();

// The transfer syntax of an accepted context ID.
std::string context_transfer_syntax(const Association& assoc, std::uint8_t id);

// A planner for C-STORE requests on `assoc`: the data set lands behind its
// future file meta header, and is not kept when the store could not take it.
DataPlanner store_planner(const Association& assoc);

struct StoreOutcome {
  std::uint16_t status = 0;
  bool pushed = false;  // stored as an image nobody asked for
};

// Files one C-STORE request (its data set already behind the header the
// planner put there) in the received-image store.
StoreOutcome store_request(const Association& assoc, DimseMessage& msg);

// The C-STORE-RSP command set for a request.
ByteVec store_response(const CommandSet& rq, std::uint16_t status);

}  // namespace clv::dimse
