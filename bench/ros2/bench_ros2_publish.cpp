// CPU per group of publishing every ROS 2 topic of a camera (depth, amplitude, two camera
// infos, the cloud), without a subscriber and with one in the process that takes every
// message, in units of a memcpy of the bytes published, measured in the same run. The time is
// the whole process's: the publisher thread and Cyclone's threads do the work.
//
// Its participants are confined to the loopback interface, on a domain of their own.
#include <benchmark/benchmark.h>
#include <dds/dds.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CameraInfo.h"
#include "Image.h"
#include "PointCloud2.h"
#include "base/geometry.h"
#include "bench/camera/median_reporter.h"
#include "ros/dds_entity.h"
#include "ros/depth_publisher.h"

namespace Quorvex::ros2 {
namespace {

constexpr int kRepetitions = 9;
constexpr uint32_t kDomain = 201;
constexpr const char *kLoopbackOnly =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
    "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
    "<ParticipantIndex>auto</ParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";
// Two images, two camera infos (a few hundred bytes each, left out) and the x y z cloud.
constexpr size_t kPublishedBytes = (2 + 3) * kFramePixels * sizeof(float);

// The nominal intrinsics of the package: 70 degrees across 240 pixels.
Intrinsics nominal() {
    const double f = (kFrameWidth / 2.0) / std::tan(35.0 * M_PI / 180.0);
    return {f, f, (kFrameWidth - 1) / 2.0, (kFrameHeight - 1) / 2.0};
}

// A frame of a plane 2 m away, strongly lit.
struct Frame {
    std::vector<float> depth = std::vector<float>(kFramePixels, 2.0f);
    std::vector<float> amplitude = std::vector<float>(kFramePixels, 1000.0f);
};

// Readers of the namespace's stream topics that take whatever came.
class Subscriber {
  public:
    explicit Subscriber(const char *ns)
        : participant(dds_create_participant(kDomain, nullptr, nullptr), "subscriber") {
        const std::string prefix = std::string("rt/") + ns + "/";
        read(sensor_msgs_msg_dds__Image__desc, prefix + "depth/image_raw");
        read(sensor_msgs_msg_dds__CameraInfo__desc, prefix + "depth/camera_info");
        read(sensor_msgs_msg_dds__Image__desc, prefix + "amplitude/image_raw");
        read(sensor_msgs_msg_dds__CameraInfo__desc, prefix + "amplitude/camera_info");
        read(sensor_msgs_msg_dds__PointCloud2__desc, prefix + "points");
    }
    // Takes every message waiting, deserialising each.
    void takeAll() {
        for (const DdsEntity &reader : readers) {
            void *samples[8] = {};
            dds_sample_info_t infos[8];
            const dds_return_t taken = dds_take(reader.get(), samples, infos, 8, 8);
            if (taken > 0) dds_return_loan(reader.get(), samples, taken);
        }
    }

  private:
    void read(const dds_topic_descriptor_t &type, const std::string &name) {
        DdsQos qos;
        dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
        dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, 5);
        const dds_entity_t topic = created(
            dds_create_topic(participant.get(), &type, name.c_str(), nullptr, nullptr), name);
        readers.emplace_back(dds_create_reader(participant.get(), topic, qos.get(), nullptr),
                             "reader of " + name);
    }

    DdsEntity participant;
    std::vector<DdsEntity> readers;
};

void waitPublished(const DepthPublisher &publisher, uint64_t count) {
    while (publisher.published() < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// One iteration: a frame handed over as the capture thread does, until every topic of it
// is written (and, with a subscriber, taken).
void publishGroup(benchmark::State &state) {
    const bool subscribed = state.range(0) != 0;
    DepthPublisher publisher({"bench", nominal(), kDomain, Reliability::Reliable, 5});
    std::unique_ptr<Subscriber> subscriber;
    if (subscribed) {
        subscriber = std::make_unique<Subscriber>("bench");
        // Matched before the measurement begins.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const Frame frame;
    uint64_t index = 0;
    for (auto _ : state) {
        ++index;
        publisher.listener()->onDepthFrame(
            {frame.depth.data(), frame.amplitude.data(), index, {int64_t(index), 0}});
        waitPublished(publisher, publisher.published() + 1);
        if (subscriber) subscriber->takeAll();
    }
}

void copyGroup(benchmark::State &state) {
    const std::vector<uint8_t> source(kPublishedBytes, 1);
    std::vector<uint8_t> target(kPublishedBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kPublishedBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void printRatios(const std::map<std::string, double> &median) {
    const auto copy = median.find("memcpy");
    if (copy == median.end() || copy->second <= 0) return;
    std::printf(
        "\nMedian CPU per group (process), in units of a memcpy of its %zu bytes "
        "(%.2f us):\n",
        kPublishedBytes, copy->second / 1e3);
    for (const auto &[name, ns] : median) {
        std::printf("  %-24s %9.2f us  %7.1fx memcpy\n", name.c_str(), ns / 1e3, ns / copy->second);
    }
}

}  // namespace
}  // namespace Quorvex::ros2

int main(int argc, char **argv) {
    using namespace Quorvex::ros2;
    // Never the defaults, which join multicast on every interface.
    setenv("CYCLONEDDS_URI", kLoopbackOnly, 1);
    std::vector<benchmark::internal::Benchmark *> runs;
    for (const auto &[name, subscribed] :
         {std::pair{"publish:alone", 0}, std::pair{"publish:subscribed", 1}}) {
        runs.push_back(benchmark::RegisterBenchmark(name, publishGroup)
                           ->Arg(subscribed)
                           ->MeasureProcessCPUTime()
                           ->UseRealTime());
    }
    runs.push_back(benchmark::RegisterBenchmark("memcpy", copyGroup)->MeasureProcessCPUTime());
    return runWithRatios(argc, argv, runs, kRepetitions, printRatios);
}
