// The IMS stack stand-in's control surface for tests in the same process. A test outside
// the process reads the journal file and fires callbacks through the control socket:
//   journal:  /data/misc/ims/journal.log, one line per call: NAME(args) = result
//   answers:  /data/misc/ims/answers/NAME holds the result NAME gives (else its default)
//   socket:   reserved local socket "lemon_ctl" (made once a callback hook is called);
//             a line "fire<TAB>KIND<TAB>ID<TAB>field..." calls the registered entry point
//             of KIND on the stand-in's own thread and answers "ok" or "error: ...".
#pragma once

#include <string>
#include <vector>

namespace ims {

std::vector<std::string> journal();
void clear_journal();
// Overrides the result of a function for this process.
void set_answer(const std::string& name, const std::string& value);
// Calls the registered entry point of the kind in fields[0] on the caller's thread with
// the kind's arguments in the following fields; returns "ok" or "error: ...".
std::string fire(const std::vector<std::string>& fields);

}  // namespace ims
