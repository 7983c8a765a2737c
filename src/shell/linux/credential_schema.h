#pragma once
// The libsecret schema of credential entries: stored items carry its name and
// these three attributes, so it must not change.

#include <libsecret/secret.h>

namespace ruri::shell {

// An entry is found by its three attributes alone, whatever program stored
// it: the name is written on the items we create but never searched for.
// No attribute beyond these three may be searched for.
inline const SecretSchema kCredentialSchema = {
    "io.rorav.ruri.app.credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace ruri::shell
