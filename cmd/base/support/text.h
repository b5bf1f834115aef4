#pragma once
// Small text helpers shared by the codecs and the system calls.

#include <string>
#include <string_view>

namespace apiserver::support {

// Equal without regard to ASCII letter case, whatever the locale: how names in
// settings, JSON keys, routes, header values and host names match. Written by
// hand because boost::algorithm::iequals asks the locale for every character,
// some twenty times slower, and the router compares a segment of every route on
// every request.
bool EqualFold(std::string_view a, std::string_view b);

// The lexical form of a slash-separated path: repeated and trailing slashes,
// "." elements and the ".." elements that can be resolved removed; "." for an
// empty result. By hand, because std::filesystem's lexically_normal keeps a
// trailing slash and takes six times as long on a static file's request path.
std::string CleanPath(std::string_view path);

// The system's text for an errno value, in lower case as the station shows it
// ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace apiserver::support
