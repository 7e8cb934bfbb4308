// The GNSS configuration: elements below the top-level "GNSS" node, each with the
// attributes NAME and VALUE.
#include <errno.h>
#include <fcntl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ATProcesser.h"
#include "Log.h"

namespace {

const char* const kConfig = "/data/gnss/config/config.xml";

// Writes the document beside the file, checking every write and the sync, and renames it
// over the file: a write that fails (a full disk, a file-size limit) leaves the old
// configuration as it was. (TinyXML's own save does not report a short write.)
bool saveReplacing(TiXmlDocument& doc, const std::string& path) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    const std::string text = printer.Str();
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(tmp.c_str());
        return false;
    }
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

const char* attr(TiXmlElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v != nullptr ? v : "";
}

}  // namespace

std::string ATProcesser::writeXML(const std::string& key, const std::string& value) {
    TiXmlDocument doc(kConfig);
    if (!doc.LoadFile()) return "fail";
    TiXmlNode* gnss = doc.FirstChild("GNSS");
    if (gnss == nullptr) return "fail";
    for (TiXmlNode* n = gnss->FirstChild(); n != nullptr; n = n->NextSibling()) {
        TiXmlElement* e = n->ToElement();
        if (e == nullptr) continue;
        QLOGI(" writeXML TiXmlNode   NAME:%15s    VALUE:%15s    \r\n", attr(e, "NAME"),
              attr(e, "VALUE"));
        const char* name = e->Attribute("NAME");
        if (name == nullptr || key != name) continue;
        QLOGI("writeXML query okokokokok");
        e->SetAttribute("VALUE", value.c_str());
        QLOGI("now writeXML TiXmlNode   NAME:%15s    VALUE:%15s \r\n", attr(e, "NAME"),
              attr(e, "VALUE"));
        if (!saveReplacing(doc, kConfig)) {
            QLOGI("writeXML save of %s failed", kConfig);
            return "fail";
        }
        return "success";
    }
    return "fail";
}

std::string ATProcesser::readXML(const std::string& key) {
    TiXmlDocument doc(kConfig);
    if (!doc.LoadFile()) return {};
    TiXmlNode* gnss = doc.FirstChild("GNSS");
    if (gnss == nullptr) return {};
    for (TiXmlNode* n = gnss->FirstChild(); n != nullptr; n = n->NextSibling()) {
        TiXmlElement* e = n->ToElement();
        if (e == nullptr) continue;
        QLOGI("readXML TiXmlNode   NAME:%20s    VALUE:%20s    MATCH%20s\r\n", attr(e, "NAME"),
              attr(e, "VALUE"), key.c_str());
        const char* name = e->Attribute("NAME");
        if (name == nullptr || key != name) continue;
        QLOGI("readXML query okokokokok");
        return attr(e, "VALUE");
    }
    return {};
}
