#pragma once

#include <sys/types.h>

#include <string>

// The program's small per-user records (what to repair after a crash, the instance lock,
// what not to ask again) live in a folder no other user can write: otherwise another user
// could take a name first or plant a link that redirects a write. Every record is opened
// without following links, and only a file of this user is taken.
namespace tolvane {

// "<$XDG_RUNTIME_DIR>/<runtimeName>" (the login session's own folder), else
// "<$XDG_STATE_HOME or ~/.local/state>/tolvane/<stateName>"; empty without any of them.
// Never a shared folder such as /tmp.
std::string PrivateRecordPath(const std::string& runtimeName, const std::string& stateName);

// Makes the missing folders of `dir` with mode 0700; true when `dir` is a real folder (no
// link) of this user that no one else may write.
bool MakePrivateFolder(const std::string& dir);

// Opens `path` with `flags` (O_CLOEXEC and O_NOFOLLOW added) once its folder is private,
// made so first when `flags` create; -1 when the folder is not private, the path is a
// link or the file is not this user's.
int OpenPrivateFile(const std::string& path, int flags, mode_t mode = 0600);

// Writes `text` beside `path` and renames it over, so a link planted at either name is
// replaced, never followed. False when the folder is not private or the write failed.
bool WritePrivateRecord(const std::string& path, const std::string& text);

// The record's text (at most 4 KiB); empty when it is missing, a link, not this user's
// or in a folder others may write.
std::string ReadPrivateRecord(const std::string& path);

}  // namespace tolvane
