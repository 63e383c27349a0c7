// A person's favourite pages.
#pragma once

#include <string_view>

namespace brenso::favorites {

// True for an address inside the client: a path from the root ("/..."), not a protocol-relative
// or absolute address, without backslashes, control characters or white space, at most 2,000
// characters. Anything else could send the person elsewhere when they open the favourite.
bool in_client_path(std::string_view url);

}  // namespace brenso::favorites
