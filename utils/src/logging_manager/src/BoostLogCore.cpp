#include "BoostLogCore.h"

#include <boost/core/uncaught_exceptions.hpp>

#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <logging_manager/OstreamSinkStrategy.h>

BOOST_LOG_GLOBAL_LOGGER_DEFAULT(lg, VarnelloRecordSource)

void OstreamSinkStrategyRolling::output(std::unique_ptr<std::string> line, std::ostream*) const {
    if (!line || !boost::log::core::get()->get_logging_enabled()) {
        return;
    }
    try {
        auto& source = lg::get();
        boost::log::record record = source.open_record(
            (boost::log::keywords::channel = channel, boost::log::keywords::severity = currentLevel));
        if (!record) {
            return;  // no file takes it: nothing is formatted
        }
        {
            boost::log::record_ostream message(record);
            message << *line;
        }
        source.push_record(std::move(record));
    } catch (...) {
        // A file that cannot be opened or written loses the record; the logging call goes on.
    }
}
