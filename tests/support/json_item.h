// One item of a reply's JSON text, for tests that check replies key by key.
#pragma once

#include <string>

#include <cjson/cJSON.h>

namespace quill::test {

// The string value of key in the JSON object json; "<none>" when json is no
// object, or key is missing or holds no string (a number is not converted).
inline std::string jsonItem(const std::string &json, const char *key)
{
    cJSON *root = cJSON_Parse(json.c_str());
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, key));
    std::string value = text ? text : "<none>";
    cJSON_Delete(root);
    return value;
}

}  // namespace quill::test
