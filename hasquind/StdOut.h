// Standard output of hasquind: the raw request and response, the URL and the AT command a
// child prints. Each print goes out whole in one write of its pieces, as it is made; the
// C library's stream is not used, since its code, buffer and state would be paged into
// every child anew, and nothing is held back that a later fork could print twice.
#pragma once

#include <initializer_list>
#include <string_view>

void printOut(std::initializer_list<std::string_view> pieces);
