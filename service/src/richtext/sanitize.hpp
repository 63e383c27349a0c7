// Rich text (mail bodies, templates, signatures) as stored: HTML cut down on a real HTML5 parser
// to the elements and attributes the client's editor produces.
#pragma once

#include <string>
#include <string_view>

namespace brenso::richtext {

// The fragment parsed as the content of <body> and written back with only allowed elements and
// attributes. Script-like elements (script, style, iframe, object, svg, math, template ...) go with
// their content; any other element outside the list is unwrapped and its content kept. Link and
// image addresses are checked after entity decoding with control characters and white space
// ignored: links may be http, https, mailto or relative, images http, https or a path of this
// service under /api/. Every link carries rel="noopener noreferrer nofollow". The result is stable:
// sanitising it again gives the same text.
std::string sanitize(std::string_view html);

// The readable text of a fragment, for notification e-mails and search: tags removed, entities
// decoded, white space collapsed, block elements and <br> as line breaks. Not HTML: escape it
// before putting it into a page.
std::string plain_text(std::string_view html);

}  // namespace brenso::richtext
