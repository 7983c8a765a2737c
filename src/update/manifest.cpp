/*
 * Turns the manifest text into a ReleaseManifest in one pass over parser events, then picks this
 * platform's package from it. ManifestEvents keeps a stack of the containers it is inside, and
 * routes each value by where it sits: into the top-level texts, into the `platforms` state, or
 * into the url and signature of the entry being read. Anything else is skipped. The version
 * fallback and the choice between `platforms` and the top-level url and signature are settled only
 * in manifest(), once the whole body has been read.
 */
#include "update/manifest.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/json_events.h"

namespace ruri::update {
namespace {

// What the manifest held under a key that is read.
struct Field {
  enum class Kind { absent, null, text, other };
  Kind kind = Kind::absent;
  std::string text;
};

Result<std::optional<std::string>> optional_text(Field& field, std::string_view name) {
  if (field.kind == Field::Kind::other)
    return make_error("invalid type for field `" + std::string(name) + "`: expected a string");
  if (field.kind != Field::Kind::text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(field.text));
}

// The top-level keys that are read; `platforms` last.
constexpr std::array<std::string_view, 7> kTopKeys = {"version", "name", "notes", "pub_date",
                                                      "url",     "signature", "platforms"};
// Index 6. top_ holds only the six fields before it, and kUnread (7) marks a key that is not read.
constexpr size_t kPlatforms = kTopKeys.size() - 1;
static_assert(kTopKeys[kPlatforms] == "platforms");
constexpr size_t kUnread = kTopKeys.size();
constexpr std::array<std::string_view, 2> kEntryKeys = {"url", "signature"};

// Reads the manifest as the parser reports it and keeps only what is read: the
// top-level texts and the packages under the platform keys. Every platform
// entry is checked as it ends, and of the entries that fail, the one first in
// key order is reported, as a reading of the whole tree would.
class ManifestEvents final : public JsonEvents {
 public:
  ManifestEvents() : JsonEvents("the update manifest", RepeatedKeys::refused) {}

  bool null() override { return scalar(Field::Kind::null, nullptr); }
  bool boolean(bool) override { return scalar(Field::Kind::other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Field::Kind::other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Field::Kind::other, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Field::Kind::other, nullptr); }
  bool string(string_t& value) override { return scalar(Field::Kind::text, &value); }

  // The manifest, once the whole text has been read.
  Result<ReleaseManifest> manifest();

 protected:
  bool opened_object() override { return opened(true); }
  bool opened_array() override { return opened(false); }
  bool named(string_t& name) override {
    if (places_.back() == Place::root) {
      // A key not in the list gives the end's index: "foo" gives 7 (kUnread), "platforms" gives 6
      // (kPlatforms).
      top_key_ = std::find(kTopKeys.begin(), kTopKeys.end(), name) - kTopKeys.begin();
    } else if (places_.back() == Place::platforms) {
      // The whole key is kept because every entry is judged and named in errors, not only ours.
      entry_key_ = name;
    } else if (places_.back() == Place::entry) {
      entry_key_field_ = std::find(kEntryKeys.begin(), kEntryKeys.end(), name) - kEntryKeys.begin();
    }
    return true;
  }
  bool closed_object() override { return closed(); }
  bool closed_array() override { return closed(); }

 private:
  // What a container being read is.
  enum class Place { root, platforms, entry, unread };
  // Null is kept apart from other so that, like absent, it falls back to the top-level url and
  // signature.
  enum class Platforms { absent, null, object, other };

  // The field the next value fills, if any.
  Field* target() {
    // top_key_ below kPlatforms excludes both `platforms` and unknown keys. Inside an unread
    // container, nothing is a target.
    if (places_.back() == Place::root && top_key_ < kPlatforms) return &top_[top_key_];
    if (places_.back() == Place::entry && entry_key_field_ < kEntryKeys.size()) return &entry_[entry_key_field_];
    return nullptr;
  }

  bool scalar(Field::Kind kind, string_t* text) {
    if (places_.empty()) {
      // A scalar with no container around it is the whole document, for example the body "1.0".
      not_an_object_ = true;
    } else if (places_.back() == Place::platforms) {
      entry_not_an_object();
    } else if (places_.back() == Place::root && top_key_ == kPlatforms) {
      platforms_ = kind == Field::Kind::null ? Platforms::null : Platforms::other;
    } else if (Field* field = target()) {
      field->kind = kind;
      if (text) field->text = std::move(*text);
    }
    return true;
  }

  bool opened(bool object) {
    Place place = Place::unread;
    if (places_.empty()) {
      if (object) place = Place::root;
      else not_an_object_ = true;
    } else if (places_.back() == Place::platforms) {
      if (object) {
        place = Place::entry;
        // Each entry starts with empty fields, so nothing from the entry before leaks in, and an
        // entry lacking `url` fails as missing.
        entry_ = {};
        entry_key_field_ = kEntryKeys.size();
      } else {
        entry_not_an_object();
      }
    } else if (places_.back() == Place::root && top_key_ == kPlatforms) {
      platforms_ = object ? Platforms::object : Platforms::other;
      if (object) place = Place::platforms;
    } else if (Field* field = target()) {
      field->kind = Field::Kind::other;
    }
    // Every container is pushed, unread ones too, so that closed() pops in step with opened().
    places_.push_back(place);
    return true;
  }

  bool closed() {
    Place place = places_.back();
    places_.pop_back();
    if (place == Place::entry) entry_ended();
    return true;
  }

  void entry_ended() {
    bool ours = std::find(std::begin(kPlatformKeys), std::end(kPlatformKeys), entry_key_) != std::end(kPlatformKeys);
    // Only an entry that is ours, or whose failure would be the one reported, is looked at more closely.
    if (!ours && !reports_failure()) return;
    ReleasePackage package;
    // Parallel to kEntryKeys: index 0 fills url, index 1 fills signature.
    std::string* texts[] = {&package.url, &package.signature};
    for (size_t i = 0; i < kEntryKeys.size(); ++i) {
      auto text = optional_text(entry_[i], kEntryKeys[i]);
      // A wrong type fails with the type error. Absent or null fails as missing, for example
      // "missing field `url` for platform `foo`".
      if (!text) return entry_failed(text.error());
      if (!text.value())
        return entry_failed("missing field `" + std::string(kEntryKeys[i]) + "` for platform `" + entry_key_ + "`");
      *texts[i] = std::move(*text.value());
    }
    // Only our entries are kept, in the manifest's order. An entry that failed is not appended.
    if (ours) packages_.emplace_back(entry_key_, std::move(package));
  }

  void entry_not_an_object() {
    if (reports_failure()) entry_failed("invalid type for platform `" + entry_key_ + "`: expected an object");
  }

  // Whether a failure of the entry being read would be reported.
  bool reports_failure() const { return !entry_failure_ || entry_key_ < failed_entry_key_; }

  // Keeps the failure of the entry whose key sorts first as a string: after `b` fails, a failure
  // of `a` replaces it, while a failure of `c` is dropped.
  void entry_failed(std::string text) {
    if (!reports_failure()) return;
    failed_entry_key_ = entry_key_;
    entry_failure_ = std::move(text);
  }

  std::vector<Place> places_;
  bool not_an_object_ = false;
  size_t top_key_ = kUnread;
  std::array<Field, kPlatforms> top_;
  Platforms platforms_ = Platforms::absent;
  std::string entry_key_;
  size_t entry_key_field_ = kEntryKeys.size();
  std::array<Field, kEntryKeys.size()> entry_;
  std::vector<std::pair<std::string, ReleasePackage>> packages_;
  std::optional<std::string> entry_failure_;
  std::string failed_entry_key_;
};

Result<ReleaseManifest> ManifestEvents::manifest() {
  // This is checked first, so a top-level array reports this error rather than a missing version.
  if (not_an_object_) return make_error("the update manifest is not a JSON object");
  auto text_of = [this](std::string_view key) {
    size_t index = std::find(kTopKeys.begin(), kTopKeys.end(), key) - kTopKeys.begin();
    return optional_text(top_[index], key);
  };

  ReleaseManifest manifest;
  auto version = text_of("version");
  if (!version) return make_error(version.error());
  // An absent or null `version` falls back to `name`. A wrong-typed `version` fails without trying
  // `name`.
  if (!version.value()) {
    version = text_of("name");
    if (!version) return make_error(version.error());
  }
  if (!version.value()) return make_error("missing field `version` in the update manifest");
  manifest.version = std::move(*version.value());
  // The text is checked as a version but kept as written, so "v1.2.0" keeps its v.
  if (!parse_release_version(manifest.version))
    return make_error("invalid version `" + manifest.version + "` in the update manifest");

  for (auto [field, target] : {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date}}) {
    auto text = text_of(field);
    if (!text) return make_error(text.error());
    *target = std::move(text.value());
  }

  // A wrong-typed `platforms` fails even when a top-level url and signature are present.
  if (platforms_ == Platforms::other) return make_error("invalid type for field `platforms`: expected an object");
  if (platforms_ == Platforms::object) {
    // A failed entry fails the whole manifest, even when it is not ours and ours is fine.
    if (entry_failure_) return make_error(*entry_failure_);
    manifest.platforms = std::move(packages_);
  } else {
    // Only without an object `platforms` (absent or null) are the top-level url and signature
    // read, so their types are checked only then.
    for (auto [field, target] : {std::pair{"url", &manifest.url}, std::pair{"signature", &manifest.signature}}) {
      auto text = text_of(field);
      if (!text) return make_error(text.error());
      *target = std::move(text.value());
    }
  }
  return manifest;
}

}  // namespace

std::optional<SemVer> parse_release_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return SemVer::parse(text);
}

Result<ReleaseManifest> read_manifest(std::string_view body) {
  ManifestEvents events;
  // A parse failure, such as a repeated key, is returned before manifest() is consulted.
  if (Status read = read_json_events(body, events); !read) return make_error(read.error());
  return events.manifest();
}

Result<ReleasePackage> select_package(const ReleaseManifest& manifest) {
  if (manifest.platforms) {
    // The outer loop over kPlatformKeys makes key order win over manifest order. With
    // `windows-x86_64` listed before `windows-x86_64-nsis`, the nsis package is still chosen.
    for (std::string_view key : kPlatformKeys) {
      for (const auto& [name, package] : *manifest.platforms)
        if (name == key) return package;
    }
    std::string tried;
    for (std::string_view key : kPlatformKeys) tried += (tried.empty() ? "`" : ", `") + std::string(key) + "`";
    // An object `platforms` without a match fails here and never falls back to the top-level url.
    return make_error("the update manifest has no package for this platform (looked for " + tried + ")");
  }
  if (!manifest.url) return make_error("the `url` field was not set on the updater response");
  if (!manifest.signature) return make_error("the `signature` field was not set on the updater response");
  return ReleasePackage{*manifest.url, *manifest.signature};
}

}  // namespace ruri::update
