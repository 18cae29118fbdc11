#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// One part of a form as a browser posts it: a file (with a file name) or a text field.
struct FormPart {
    std::string field;
    std::string fileName;
    std::string bytes;
    bool isFile = true;
};

inline FormPart filePart(const std::string& fileName, const std::string& bytes, const std::string& field = "file") {
    return FormPart{field, fileName, bytes, true};
}
inline FormPart textPart(const std::string& field, const std::string& value) { return FormPart{field, "", value, false}; }

const std::string FORM_BOUNDARY = "----NerovaTestBoundary7MA4YWxkTrZu0gW";

inline std::string multipartType(const std::string& boundary = FORM_BOUNDARY) {
    return "multipart/form-data; boundary=" + boundary;
}

// The body up to the closing delimiter, which multipartEnd gives.
inline std::string multipartParts(const std::vector<FormPart>& parts, const std::string& boundary = FORM_BOUNDARY) {
    std::string body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.field + "\"";
        if (part.isFile) body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + part.bytes + "\r\n";
    }
    return body;
}
inline std::string multipartEnd(const std::string& boundary = FORM_BOUNDARY) { return "--" + boundary + "--\r\n"; }

inline std::string multipartBody(const std::vector<FormPart>& parts, const std::string& boundary = FORM_BOUNDARY) {
    return multipartParts(parts, boundary) + multipartEnd(boundary);
}

} // namespace TestSupport
