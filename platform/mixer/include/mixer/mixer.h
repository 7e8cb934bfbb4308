// The sound card mixer: controls found by name and set by value.
//
// Stand-in: card N has the controls named in /data/misc/mixer/cardN, one per line (no file:
// the card cannot be opened). Every call is appended to /data/misc/mixer/record:
//   "open N" | "get NAME" | "set NAME ID VALUE" | "close N"
#pragma once

struct mixer;
struct mixer_ctl;

// The mixer of card `card`, or null.
mixer* mixer_open(unsigned int card);
void mixer_close(mixer* mixer);
// The control of that name, or null; it lives as long as its mixer.
mixer_ctl* mixer_get_ctl_by_name(mixer* mixer, const char* name);
// Sets value `id` of the control: 0, or -1.
int mixer_ctl_set_value(mixer_ctl* ctl, unsigned int id, int value);
