// Query parameters of a request URL.
#pragma once

#include <string>

// The decoded value of the first parameter `name` of the URL's query (fragment cut off);
// empty text when there is none.
std::string getUrlParam(const std::string& url, const std::string& name);
// "%HH" becomes the byte, "+" a blank; a "%" without two hexadecimal digits stays as it is.
std::string urlDecode(const std::string& text);
