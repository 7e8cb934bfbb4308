// System properties of the phone.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value` when unset) into `value`, which holds
// PROPERTY_VALUE_MAX bytes; returns the length of the copied text.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value`; returns 0, or -1 when the key or value is too long or invalid,
// or when a "ro." property is already set.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
