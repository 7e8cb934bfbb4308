// What the library shows to its host: everything else stays inside libairphone.so.
#pragma once

#define VOWIFI_EXPORT __attribute__((visibility("default")))
