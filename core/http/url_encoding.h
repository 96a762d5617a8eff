#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace zelk::core {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Every byte but the unreserved ones of RFC 3986 (ASCII letters, digits, "-", ".", "_", "~")
// as "%" and two upper-case hexadecimal digits: "a b/c~d" gives "a%20b%2Fc~d".
std::string percent_encode_unreserved(std::string_view text);

// The text as one path segment of an address (RFC 3986 "segment"): the unreserved bytes, the
// sub-delimiters "!$&'()*+,;=", ":" and "@" stay, every other byte ("/", "?", "#", "%", a
// blank, any byte past ASCII) becomes "%" and two upper-case hexadecimal digits, so
// "a#b c.thor" gives "a%23b%20c.thor" and a name that needs no escaping stays as it is.
std::string percent_encode_path_segment(std::string_view text);

// The fields serialised as application/x-www-form-urlencoded by the WHATWG URL Standard: a
// blank becomes "+", every byte but ASCII letters, digits and "*", "-", ".", "_" becomes "%"
// and two upper-case hexadecimal digits, name and value joined by "=", fields by "&".
std::string form_urlencode(const FormFields& fields);

}  // namespace zelk::core
