/*
 * Keeps a text description beside a device node and reads it back as words. Writing and reading
 * both find the file through device_description_path, so the two sides agree on its hidden name.
 * add_framebuffer makes the node's own file first and then describes it, while read_description
 * turns each line into a list of words.
 */
#include "devices/node.hpp"

#include <fstream>
#include <stdexcept>

#include "node_internal.hpp"

namespace phone {

// Puts a dot before the file name in the same directory: dev/graphics/fb0 gives dev/graphics/.fb0.
std::filesystem::path device_description_path(const std::filesystem::path& node) {
    return node.parent_path() / ("." + node.filename().string());
}

void write_device_description(const std::filesystem::path& node,
                              const std::vector<std::string>& lines) {
    std::filesystem::path path = device_description_path(node);
    std::filesystem::path tmp = path;
    // The lines go to a sibling file that is renamed over the description once the stream is
    // closed, so a reader finds either the old lines or the new ones.
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

void add_framebuffer(const std::filesystem::path& root, int w, int h, int buffers) {
    std::filesystem::path node = root / "dev" / "graphics" / "fb0";
    std::filesystem::create_directories(node.parent_path());
    {
        std::ofstream out(node, std::ios::binary | std::ios::trunc);
        // Writing one zero at the last offset gives the file its full size without writing any
        // pixels: 480 x 800 with 2 buffers puts it at 3071999. The cast comes first so the product
        // is not computed as int.
        out.seekp(static_cast<std::streamoff>(w) * h * 4 * buffers - 1);
        out.put('\0');
    }
    write_device_description(node, {"xres " + std::to_string(w), "yres " + std::to_string(h),
                                    "bits 32", "line " + std::to_string(w * 4)});
}

}  // namespace phone

namespace devices {

std::vector<std::vector<std::string>> read_description(const std::string& node) {
    std::vector<std::vector<std::string>> out;
    // A node without a description gives an empty result, since the first getline fails.
    std::ifstream in(phone::device_description_path(node));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> words;
        size_t at = 0;
        while (at < line.size()) {
            size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            // A name is the rest of its line, blanks included.
            size_t end =
                words.size() == 1 && words[0] == "name" ? std::string::npos : line.find(' ', start);
            words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
            at = end == std::string::npos ? line.size() : end;
        }
        // Blank lines are dropped, so each entry has at least a first word.
        if (!words.empty()) out.push_back(std::move(words));
    }
    return out;
}

bool has_description(const std::string& node) {
    std::error_code ec;
    return std::filesystem::exists(phone::device_description_path(node), ec);
}

}  // namespace devices
