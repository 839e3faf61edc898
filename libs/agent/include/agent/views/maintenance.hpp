// The settings screen's maintenance: a backup of the application database to a new file the user names,
// a restore of the application data from such a file (of this schema version or an older one), and the
// clearing of the market cache with the runtime's market-derived memory.
//
// Paths reach SQLite only as bound values (VACUUM INTO ?1, ATTACH ?1) or as a percent-encoded read-only
// `file:` URI, so a path holding '?', '#', '%', blanks or any other text names exactly that file and can
// never add URI parameters or SQL.
//
// Thread contract: each body holds the state mutex from its first step to its last, the SQLite work
// included, so nothing else uses the state or the databases meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "agent/error.hpp"
#include "agent/runtime.hpp"

namespace strovant::agent {

inline constexpr std::string_view kAiInProgressCode = "ai_in_progress";
inline constexpr std::string_view kAiInProgressMessage = "请在 AI 对话结束后恢复个人库";
inline constexpr std::string_view kSelectionSyncInProgressCode = "selection_sync_in_progress";
inline constexpr std::string_view kSelectionSyncInProgressMessage = "本地选股库正在同步，请等待同步完成后再清理缓存";

// Writes a compact copy of the application database into a reserved temporary file next to `path`,
// flushes it and publishes it under `path` by a hard link, which never replaces a file. Where the file
// system has no hard links (FAT and exFAT: USB sticks) the copy is published as a file created only if
// none exists (mode 0600), filled, flushed and closed, with its directory flushed; a copy that fails
// removes that file. Refuses an existing destination ("backup path already exists"); leaves no temporary
// file behind. Announces nothing.
AgentResult<void> backup_app(AgentRuntime& runtime, std::string_view path);

// The file-system calls that publish a backup, replaceable so tests can fail them as a file system can
// (no hard links, a full disk). Null members: the system's calls. Set while no backup runs.
struct BackupFileCalls {
  int (*link)(const char* from, const char* to) = nullptr;
  ssize_t (*write)(int fd, const void* data, size_t size) = nullptr;
};
void set_backup_file_calls(BackupFileCalls calls);

// Replaces the application data with the backup's, refused while a chat turn runs ("ai_in_progress"), for
// the live file by whatever path, for a file of another application or of a newer schema. An older
// backup is copied next to the live file, migrated there and restored from the copy; the backup file is
// only read. On success the alert engine's bar cursors are emptied and state_changed(personal) is sent.
AgentResult<void> restore_app(AgentRuntime& runtime, std::string_view path);

// Empties the market cache, the minute accumulators, the history locks, the alert bar cursors and the
// structure texts, and resets the selection progress; refused while a selection sync runs. Live quotes
// stay. Sends state_changed(market).
AgentResult<void> clear_market_cache(AgentRuntime& runtime);

}  // namespace strovant::agent
