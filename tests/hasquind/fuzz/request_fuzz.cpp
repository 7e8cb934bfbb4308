// One HTTP request as received: the request parser, its headers and URL parameters, then the
// engineering command it names through the dispatcher, and the response written out.
#include <string>

#include "ATProcesser.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPServer.h"
#include "UrlParam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HTTPRequest request;
    request.raw().assign(reinterpret_cast<const char*>(data), size);
    request.parse();
    const std::string& url = request.getURL();
    (void)request.getHeader("User-Agent");
    (void)request.getHeader("Content-Length");
    (void)HTTPServer::getContentType(url);
    (void)urlDecode(url);
    for (const char* name : {"cmd", "sim", "key", "value", "path"}) (void)getUrlParam(url, name);
    HTTPResponse response;
    response.setVersion(request.getVersion());
    response.setStatus(200);
    response.setReason();
    response.addHeader("Content-Type", HTTPServer::getContentType(url));
    response.setBody(ATProcesser(url).process());
    response.serialize();
    return 0;
}
