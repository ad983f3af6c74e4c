// upgradeXML of a settings file that is already upgraded (at every initialisation, so at every
// seek) beside one readXmlFile of the same file: the upgrade reads the file and its template.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <logging_manager/LoggingManager.h>
#include <pellin/settings_conversion/SettingsConverter.h>
#include <settings_manager/DocumentReader.h>

#include "HeapCounter.h"

namespace {

namespace fs = std::filesystem;

// A site's settings: the template's sections plus sensors, transforms and zones.
std::string upgradedSiteFile() {
    // The process id keeps benchmark processes running at the same time off each other's file.
    // Within one process the path is the same at each call, and opening it truncates whatever is
    // there.
    const fs::path path = fs::temp_directory_path() / ("settings_bench_" + std::to_string(::getpid()) + ".xml");
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n<Version>2.1</Version>\n"
        << "<CustomerAlgoSettings>vehicle_algo.xml</CustomerAlgoSettings>\n<Sensors>\n";
    for (int i = 0; i < 8; ++i) {
        out << "<Lidar><name>lidar" << i << "</name><frameId>lidar" << i << "</frameId><host>10.0.0." << i
            << "</host></Lidar>\n";
    }
    out << "</Sensors>\n<Transforms>\n";
    // One transform per sensor: fromFrameName repeats the frameId written above, lidar0 to lidar7,
    // so the two loops must keep the same count and names.
    for (int i = 0; i < 8; ++i) {
        out << "<Transform><fromFrameName>lidar" << i << "</fromFrameName><toFrameName>world</toFrameName>"
            << "<Position><x>1.5</x><y>2.5</y><z>3</z></Position><orientationMethod>quaternion</orientationMethod>"
            << "<Quaternion><w>1</w><x>0</x><y>0</y><z>0</z></Quaternion></Transform>\n";
    }
    out << "</Transforms>\n<StaticCloudPipeline><ExclusionZones>\n";
    // 20 zones of 8 points give 160 Point elements, the bulk of the tree that a read has to build.
    for (int z = 0; z < 20; ++z) {
        out << "<Zone3d><enabled>true</enabled><id>zone" << z << "</id><Polygon>";
        for (int p = 0; p < 8; ++p) {
            out << "<Point><x>" << p << "</x><y>" << z << "</y></Point>";
        }
        out << "</Polygon></Zone3d>\n";
    }
    out << "</ExclusionZones></StaticCloudPipeline>\n<TrackerPipeline><gate>3</gate></TrackerPipeline>\n</Settings>\n";
    // The stream is still open here; its destructor flushes and closes it on return, so the caller
    // finds the whole file on disk.
    return path.string();
}

// Every iteration gets the same path, so a change that one call made to the file would carry over
// to the next.
void BM_UpgradeAlreadyUpgraded(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    const std::string path = upgradedSiteFile();
    // Taken after the file is written, so that building it stays out of the count.
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        varnello::pellin::upgradeXML(path);
    }
    state.counters["allocs/iter"] =
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations());
    // The library may call this function several times while it looks for an iteration count; each
    // call writes the file anew and removes it after its loop.
    fs::remove(path);
}

void BM_ReadXmlFileOnce(benchmark::State& state) {
    const std::string path = upgradedSiteFile();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        // A fresh tree per iteration, so both filling and destroying it fall within the measured
        // time.
        boost::property_tree::ptree tree;
        settings_manager::readXmlFile(path, tree, boost::property_tree::xml_parser::trim_whitespace);
        benchmark::DoNotOptimize(tree.size());
    }
    state.counters["allocs/iter"] =
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations());
    fs::remove(path);
}

}  // namespace

// Both report in microseconds, so the ratio of upgrade to single read can be taken straight from
// the output.
BENCHMARK(BM_UpgradeAlreadyUpgraded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadXmlFileOnce)->Unit(benchmark::kMicrosecond);
