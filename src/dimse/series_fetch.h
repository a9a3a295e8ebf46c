// Retrievals of images of one series that run at the same time share one
// association. The download queue asks for the images of a series a few at a
// time; those asked for while a request is on the wire are asked for together
// in the next one, a C-MOVE or C-GET at image level whose SOP Instance UID is
// the list of them, and the association stays open a moment after the last
// answer for the images that follow. Each image keeps its own answer: one the
// list did not bring is fetched again on its own, as move_image or get_image
// would; a series whose node does not answer lists falls back to that for all.
#pragma once

#include <chrono>
#include <cstddef>

#include "dimse/retrieval.h"

namespace clv::dimse {

inline constexpr std::size_t kMaxImagesPerRequest = 64;
inline constexpr std::chrono::milliseconds kSeriesLinger{1000};

// The fetch step of retrieve_image: nothing (the image should now be in the
// store's requested map) or the failure text.
Status fetch_in_series(const RetrieveRequest& rq);

// Series associations opened, and retrieve requests sent on them, so far.
std::size_t series_links_opened();
std::size_t series_requests_sent();

}  // namespace clv::dimse
