#pragma once

// The ports the drivers serve.
inline constexpr const char* kGlidewellMessageServerName = "com.orvel.GlidewellMessageServer";
inline constexpr const char* kQuillmarkMessageServerName = "com.orvel.QuillmarkMessageServer";
// The touch driver's lock file beside its port: one driver per runtime folder.
inline constexpr const char* kGlidewellLockName = "com.orvel.GlidewellMessageServer.lock";

// The private run-loop mode in which a client waits for its reply; a
// driver's own server is served in it too, and nothing else.
inline constexpr const char* kMessagingClientRunLoopMode = "CMacMessagingClientMode";
