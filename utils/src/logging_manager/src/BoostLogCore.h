#pragma once

// The one global source of records of the file logging core (internal to the logging library).

#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include <logging_manager/Logger.h>

using VarnelloRecordSource = boost::log::sources::severity_channel_logger_mt<LogLevel, std::string>;

BOOST_LOG_GLOBAL_LOGGER(lg, VarnelloRecordSource)
