#pragma once

#include <Poco/URI.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace TestSupport {

// A URL-encoded form: names and values with every form delimiter escaped.
inline std::string formText(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::string text;
    for (const auto& field : fields) {
        std::string name, value;
        Poco::URI::encode(field.first, "&=+#;?%", name);
        Poco::URI::encode(field.second, "&=+#;?%", value);
        if (!text.empty()) text += "&";
        text += name + "=" + value;
    }
    return text;
}

} // namespace TestSupport
