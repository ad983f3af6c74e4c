#pragma once

// Selects the time stamp of a streamer and the output of a stream sink; every other value is
// treated as logger.
enum class LogStrategy : int { logger = 0, syslog = 1, rolling = 2 };
