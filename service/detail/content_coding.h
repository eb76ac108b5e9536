#pragma once

#include <string>
#include <string_view>

// Content codings of the sample service's answers: gzip for JSON, when the client offers it.
namespace PlokSample::detail {

// Whether an Accept-Encoding value (all of a request's fields joined with ", ") offers gzip:
// "gzip" or "x-gzip", in any letter case, or else "*", with a weight above 0. A weight of 0
// refuses ("gzip;q=0", also beside "*"), as does a weight that is no qvalue. No value at all
// offers nothing here: the service sends such a client what it would send anyone.
bool OffersGzip(std::string_view acceptEncoding);

// `bytes` in the gzip format (zlib's default level). Throws std::bad_alloc when out of memory.
std::string Gzip(std::string_view bytes);

}  // namespace PlokSample::detail
