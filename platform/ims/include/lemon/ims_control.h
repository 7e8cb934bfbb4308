// The IMS stack stand-in's surface for tests inside the process that loads the stack.
// Outside it, a test reads the journal file and sends the same commands to the control
// socket (see <ims/stack.def> for the journal, the answers and every command).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ims {

// Runs one control command (as on the socket) and returns its reply ("ok..." or "error: ...").
std::string control(std::string_view command);
// The journal lines this process has recorded so far, and forgetting them.
std::vector<std::string> journal();
void clear_journal();
// Successive calls of `name` return `value` (the control command "answer NAME VALUE").
void set_answer(const std::string& name, const std::string& value);
// Calls the entry point of the kind in fields[0] on the caller's thread, with the kind's
// arguments in the following fields (the command "fire-here"); "ok" or "error: ...".
std::string fire(const std::vector<std::string>& fields);

}  // namespace ims
