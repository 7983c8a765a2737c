/*
 * ask answers one keychain request while file descriptor 2 is redirected to a temporary file, then
 * fails the current test if anything was written there. shown flattens a reply into one text
 * through escaped, so EXPECT_EQ on two replies prints a readable difference that covers the id,
 * the outcome, and the value and error when present.
 */
#include "keyring_requests.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>

#include "sidecar/keychain.h"

namespace ruri::keyring_testing {
namespace {

// Quotes the text and escapes quotes and backslashes; control bytes and DEL become \xNN, so a
// newline shows as \x0a.
std::string escaped(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

sidecar::KeyringReply ask(const std::string& op, const std::string& key, const std::optional<std::string>& value,
                          const std::string& id) {
  // Flushes first so output still buffered from earlier is not counted as written during this
  // request.
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  sidecar::KeyringReply reply = sidecar::answer_keyring_request({id, op, key, value});
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string written;
  std::rewind(capture);
  // Reads the whole capture back from the start, byte by byte.
  for (int c; (c = std::fgetc(capture)) != EOF;) written.push_back(static_cast<char>(c));
  std::fclose(capture);
  EXPECT_EQ(written, "") << "standard error during " << escaped(op);
  return reply;
}

std::string shown(const sidecar::KeyringReply& reply) {
  std::string out = "id " + escaped(reply.id) + (reply.ok ? " ok" : " failed");
  if (reply.value) out += " value " + escaped(*reply.value);
  if (reply.error) out += " error " + escaped(*reply.error);
  return out;
}

}  // namespace ruri::keyring_testing
