// Retrievals from one node that run at the same time, or follow one another,
// share the node's associations. The download queue asks for the images of a
// series a few at a time; those asked for while a request is on the wire are
// asked for together in the next one, a C-MOVE or C-GET at image level whose
// SOP Instance UID is the list of them (one series per request), and an
// association stays open a moment after the last answer for the images that
// follow, of that series or the next: a node that serves one association at
// a time would turn a second one away. A node takes a while to look up each
// request before its first image comes, so while one C-GET association
// carries a request, a second one (opened before it is given any image) sends
// the next: the look-up of one overlaps the images of the other. Each image
// keeps its own answer: one the list did not bring is fetched again on its
// own, as move_image or get_image would; a series whose node does not answer
// lists falls back to that for all its images.
#pragma once

#include <chrono>
#include <cstddef>

#include "dimse/retrieval.h"

namespace clv::dimse {

inline constexpr std::size_t kMaxImagesPerRequest = 64;
inline constexpr std::chrono::milliseconds kSeriesLinger{1000};
// C-GET associations to one node at most. A node that turns the second away
// keeps its images on one. C-MOVE stays on one: its images are answered only
// once their list has ended, so a second association would split the lists
// rather than overlap them.
inline constexpr unsigned kSeriesLanes = 2;
// Images a lane waits for before it asks while another lane is busy (it
// takes fewer once its lane is the only one busy, or after kSeriesLinger).
inline constexpr std::size_t kOverlapBatch = 2;

// The fetch step of retrieve_image: nothing (the image should now be in the
// store's requested map) or the failure text.
Status fetch_in_series(const RetrieveRequest& rq);

// Before another association to `node`'s host and port (a query, an echo):
// a series association kept open there for the images that may follow is
// released now, and this returns once it has ended, so a node that serves one
// association at a time takes the next. One still carrying images is waited
// for at most kSeriesLinger; it is released once its images are in. True
// when one was released.
bool release_idle_series_links(const node::ValidNode& node);

// Series associations opened, and retrieve requests sent on them, so far.
std::size_t series_links_opened();
std::size_t series_requests_sent();

}  // namespace clv::dimse
