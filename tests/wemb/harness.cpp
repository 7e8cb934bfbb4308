#include "harness.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

namespace wemb_test {

namespace fs = std::filesystem;

Phone::Phone(std::string_view config) {
    if (!config.empty()) root.write_file("/system/etc/wemb.conf", config);
    root.set_property("ro.debuggable", "1");
    fs::create_directories(root.host("/dev/__statfs__"));
    fs::create_directories(root.host("/data/misc"));
    set_free_kb(4LL << 20);
    for (const char* tool : {"am"}) {
        const fs::path link = root.host("/system/bin") / tool;
        if (!fs::exists(link)) fs::create_symlink(phone::program(tool), link);
    }
}

void Phone::set_free_kb(long long kb) const {
    root.write_file("/dev/__statfs__/avail_kb", std::to_string(kb));
}

std::unique_ptr<phone::Process> Phone::start(std::vector<std::string> env,
                                             phone::Options options) const {
    const std::string preload = (phone::build_dir() / "lib" / "libfree_space_preload.so").string();
    options.env.push_back("LD_PRELOAD=" + preload);
    // The seam comes before the sanitizer's runtime in the list of libraries.
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + more;
    options.env.push_back("ASAN_OPTIONS=" + asan);
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("EXTERNAL_STORAGE="); }))
        options.env.push_back("EXTERNAL_STORAGE=/storage/sdcard0");
    options.env.insert(options.env.end(), env.begin(), env.end());
    return std::make_unique<phone::Process>(root, std::vector<std::string>{phone::program("wemb")},
                                            options);
}

std::vector<std::string> Phone::list(std::string_view phone_dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root.host(phone_dir), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> Phone::top_folder(std::string_view log_root) const {
    std::optional<std::string> top;
    for (auto& name : list(log_root))
        if (name.starts_with("20")) top = name;
    return top;
}

std::vector<std::string> Phone::tool_calls(std::string_view tool) const {
    std::vector<std::string> out;
    auto text = root.read_file("/data/misc/" + std::string(tool) + ".args");
    if (!text) return out;
    std::istringstream s(*text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

std::string line(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields) {
        if (!out.empty()) out += '\t';
        out += f;
    }
    return out + "\n";
}

}  // namespace wemb_test
