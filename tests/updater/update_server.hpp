// The fake update server (fake_server.py beside this file) in a phone, over HTTP or HTTPS;
// DATA_DIR is the tests' data folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "phone/sandbox.hpp"
#include "support.hpp"

namespace updater_test {

// Copies the server's script to "/data/fake_server.py" in the phone.
inline void install_fake_server(const phone::Root& root) {
    root.write_file("/data/fake_server.py",
                    read_file(std::filesystem::path(DATA_DIR) / ".." / "fake_server.py"));
}

// Makes in the phone's "/system/etc" a CA that is the phone's bundle ("ca-bundle.crt")
// and the certificate for 127.0.0.1 that it signs ("server.crt", "server.key").
inline bool make_server_certificate(const phone::Root& root) {
    const std::string make =
        "cd " + root.host("/system/etc").string() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=test-ca -days 2 -keyout ca.key "
        "-out ca-bundle.crt && openssl req -newkey rsa:2048 -nodes -subj /CN=server -keyout "
        "server.key "
        "-out server.csr && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req "
        "-in "
        "server.csr -CA ca-bundle.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out "
        "server.crt";
    return std::system(("(" + make + ") >/dev/null 2>&1").c_str()) == 0;
}

// The port of a started server, once it listens.
inline std::optional<std::string> listening_port(phone::Process& server) {
    auto line = server.wait_out_line("listening ");
    if (!line) return std::nullopt;
    return line->substr(line->find(' ') + 1);
}

}  // namespace updater_test
