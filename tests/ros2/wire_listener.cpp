// A ROS 2 user's view of the camera's topics through a second DDS vendor (Fast DDS): counts
// every topic's messages, checks each against its message definition and keeps one group of
// depth, amplitude and cloud of the same capture stamp for the test to compare.
//
// ros2_wire_listener --out DIR [--seconds S] [--domain N] [--best-effort] NAMESPACE...
// writes DIR/summary.json and, per namespace, DIR/<namespace>.{depth,amplitude,cloud}.f32. It
// listens S seconds from the first depth image (at most S + 30 seconds in all), on DDS domain N
// (0), with reliable readers of the image topics unless told otherwise. Its participant is the
// XML profile "listener" of FASTRTPS_DEFAULT_PROFILES_FILE.
#include <chrono>
#include <cstdio>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ros_wirePubSubTypes.h"

using namespace eprosima::fastdds::dds;
namespace wire_sensor = sensor_msgs::msg::dds_;
using Clock = std::chrono::steady_clock;

namespace {

// Subscribes to the topics of each namespace given and turns what arrives into a JSON summary and
// raw float files. main sets up one participant, and a Taker per reader passes samples to a lambda
// on Fast DDS's threads. Those lambdas fill a Namespace under its lock, or the shared transform
// list under its own. Meanwhile main polls the time of the first depth image and, when listening
// ends, calls writeSummary with the readers still running. Times are seconds since this clock
// reading, taken before main begins.
const Clock::time_point kStarted = Clock::now();

double secondsSinceStart() {
    return std::chrono::duration<double>(Clock::now() - kStarted).count();
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

template <typename Values>
std::string list(const Values &values) {
    std::ostringstream out;
    // Seventeen significant digits let a double be read back as exactly the same value.
    out.precision(17);
    out << "[";
    for (size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
    out << "]";
    return out.str();
}

// Nanoseconds as one sortable key: 2 s and 5 ns give 2000000005. Going through uint32_t keeps the
// product below about 4.3e18, which fits 64 bits, and stops a negative second from being
// sign-extended.
uint64_t stampOf(const std_msgs::msg::dds_::Header_ &header) {
    return uint64_t(uint32_t(header.stamp().sec())) * 1000000000u + header.stamp().nanosec();
}

// Gives members without the enclosing braces, so that callers can open the object and append their
// own members.
std::string headerJson(const std_msgs::msg::dds_::Header_ &header) {
    return "\"frame_id\": " + quoted(header.frame_id()) + ", \"stamp\": [" +
           std::to_string(header.stamp().sec()) + ", " + std::to_string(header.stamp().nanosec()) +
           "]";
}

struct TopicCount {
    uint64_t count = 0;
    uint64_t malformed = 0;
    double first = 0;
    double last = 0;
    // Malformed messages are included in count as well. With a single message, first equals last.
    // It does no locking itself; the handlers call it with the namespace's lock held.
    void arrived(bool wellFormed) {
        last = secondsSinceStart();
        if (count++ == 0) first = last;
        if (!wellFormed) ++malformed;
    }
};

// One 4-byte float per pixel and no row padding: a 240 x 180 image needs a step of 960 and 172800
// bytes of data.
bool wellFormed(const wire_sensor::Image_ &image) {
    return image.encoding() == "32FC1" && image.step() == image.width() * 4 &&
           image.data().size() == size_t(image.step()) * image.height();
}

// The plumb_bob model has five coefficients: three radial and two tangential.
bool wellFormed(const wire_sensor::CameraInfo_ &info) {
    return info.distortion_model() == "plumb_bob" && info.d().size() == 5;
}

// Padding inside a point is allowed, as point_step covers it, but padding at the end of a row
// counts as malformed.
bool wellFormed(const wire_sensor::PointCloud2_ &cloud) {
    return cloud.row_step() == cloud.point_step() * cloud.width() &&
           cloud.data().size() == size_t(cloud.row_step()) * cloud.height();
}

// What one namespace's topics brought; filled by Fast DDS's threads, read at the end.
struct Namespace {
    std::string name;
    // Guards all the members below. The name is set before any reader exists and doesn't change
    // afterwards.
    std::mutex lock;
    // An entry appears with a topic's first message, so a silent topic is absent from the summary
    // instead of having a count of zero.
    std::map<std::string, TopicCount> topics;
    // Descriptions of the first message of each kind; an empty string means none has come and is
    // written as null.
    std::string depthJson, infoJson, cloudJson;
    // Per capture stamp, the depth, amplitude and cloud data while not all three came.
    std::map<uint64_t, std::vector<std::vector<uint8_t>>> partial;
    // Depth, amplitude and cloud bytes, in that order. Empty until one group is complete, then
    // left unchanged.
    std::vector<std::vector<uint8_t>> kept;
    uint64_t keptStamp = 0;

    // Collects the three messages of a capture by their stamp, in whatever order they arrive,
    // until the first complete set. The caller holds the lock. An empty payload is
    // indistinguishable from one that hasn't come, so it can't complete a group.
    void keep(uint64_t stamp, size_t which, const std::vector<uint8_t> &data) {
        if (!kept.empty()) return;
        auto &group = partial[stamp];
        group.resize(3);
        group[which] = data;
        if (!group[0].empty() && !group[1].empty() && !group[2].empty()) {
            // The copy has to come before the clear, because group refers to an element of
            // partial.
            kept = group;
            keptStamp = stamp;
            partial.clear();
        } else if (partial.size() > 30) {
            // The map is ordered by stamp, so this drops the oldest capture. At most 30 incomplete
            // groups remain, even if one of the three topics never delivers.
            partial.erase(partial.begin());
        }
    }
};

std::mutex transformsLock;
std::vector<std::string> transforms;
std::mutex firstDepthLock;
// Negative until a depth image has come. Fast DDS's threads set it and main reads it, hence the
// lock.
double firstDepth = -1;

// The first depth image of whichever namespace is quickest starts the listening time for all of
// them.
void sawDepth() {
    std::lock_guard<std::mutex> guard(firstDepthLock);
    if (firstDepth < 0) firstDepth = secondsSinceStart();
}

// A listener that takes every sample of type T and hands it to a function.
template <typename T>
class Taker : public DataReaderListener {
  public:
    explicit Taker(std::function<void(const T &)> handle) : handle(std::move(handle)) {}
    void on_data_available(DataReader *reader) override {
        T sample;
        SampleInfo info;
        // One notification may stand for several samples, so the reader is emptied each time.
        while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
            // Samples without valid data only report a change of instance state, and their content
            // must not be used.
            if (info.valid_data) handle(sample);
        }
    }

  private:
    std::function<void(const T &)> handle;
};

// Owns the DDS entities and their listeners. The destructor's body runs before the members are
// destroyed, so the readers are gone before the listeners they point to.
struct Participant {
    DomainParticipant *participant = nullptr;
    Subscriber *subscriber = nullptr;
    std::vector<std::unique_ptr<DataReaderListener>> listeners;

    ~Participant() {
        if (participant == nullptr) return;
        // A participant can't be deleted while it still contains entities, so topics, subscriber
        // and readers go first.
        participant->delete_contained_entities();
        DomainParticipantFactory::get_instance()->delete_participant(participant);
    }

    template <typename T, typename Support>
    void read(const std::string &topicName, const DataReaderQos &qos,
              std::function<void(const T &)> handle) {
        // TypeSupport takes ownership of the new object.
        TypeSupport type(new Support());
        type.register_type(participant);
        // A participant can't create the same topic name twice, so a topic that already exists is
        // reused, as when a namespace is given twice. The zero duration means looking without
        // waiting.
        Topic *topic = participant->find_topic(topicName, Duration_t(0, 0));
        if (topic == nullptr) {
            topic = participant->create_topic(topicName, type.get_type_name(), TOPIC_QOS_DEFAULT);
        }
        // Stored before the reader is created, since samples may arrive at once. The vector holds
        // pointers, so its growth doesn't move a listener that a reader uses.
        listeners.push_back(std::make_unique<Taker<T>>(std::move(handle)));
        if (subscriber->create_datareader(topic, qos, listeners.back().get()) == nullptr) {
            throw std::runtime_error("no reader for " + topicName);
        }
    }
};

void readNamespace(Participant &dds, Namespace &ns, const DataReaderQos &qos) {
    // ROS 2 puts "rt/" before topic names on DDS, so namespace "cam" gives
    // "rt/cam/depth/image_raw".
    const std::string prefix = "rt/" + ns.name + "/";
    for (const char *image : {"depth/image_raw", "amplitude/image_raw"}) {
        const bool depth = std::string(image) == "depth/image_raw";
        // The handler keeps references to ns and the pointer image. The latter points to a string
        // literal and outlives the loop, but ns must outlive the reader.
        dds.read<wire_sensor::Image_, wire_sensor::Image_PubSubType>(
            prefix + image, qos, [&ns, image, depth](const wire_sensor::Image_ &message) {
                // Called before the namespace's lock is taken, so that the two locks are never
                // held together.
                if (depth) sawDepth();
                std::lock_guard<std::mutex> guard(ns.lock);
                ns.topics[image].arrived(wellFormed(message));
                if (depth && ns.depthJson.empty()) {
                    ns.depthJson = "{" + headerJson(message.header()) +
                                   ", \"height\": " + std::to_string(message.height()) +
                                   ", \"width\": " + std::to_string(message.width()) +
                                   ", \"encoding\": " + quoted(message.encoding()) +
                                   ", \"is_bigendian\": " + std::to_string(message.is_bigendian()) +
                                   ", \"step\": " + std::to_string(message.step()) + "}";
                }
                // Slots 0 and 1 here and slot 2 for the cloud must match the order in which
                // writeSummary names the files.
                ns.keep(stampOf(message.header()), depth ? 0 : 1, message.data());
            });
    }
    for (const char *info : {"depth/camera_info", "amplitude/camera_info"}) {
        dds.read<wire_sensor::CameraInfo_, wire_sensor::CameraInfo_PubSubType>(
            prefix + info, qos, [&ns, info](const wire_sensor::CameraInfo_ &message) {
                std::lock_guard<std::mutex> guard(ns.lock);
                ns.topics[info].arrived(wellFormed(message));
                // Both camera_info topics share this description; whichever delivers first fills
                // it.
                if (ns.infoJson.empty()) {
                    ns.infoJson =
                        "{" + headerJson(message.header()) +
                        ", \"height\": " + std::to_string(message.height()) +
                        ", \"width\": " + std::to_string(message.width()) +
                        ", \"distortion_model\": " + quoted(message.distortion_model()) +
                        ", \"d\": " + list(message.d()) + ", \"k\": " + list(message.k()) +
                        ", \"r\": " + list(message.r()) + ", \"p\": " + list(message.p()) + "}";
                }
            });
    }
    dds.read<wire_sensor::PointCloud2_, wire_sensor::PointCloud2_PubSubType>(
        prefix + "points", qos, [&ns](const wire_sensor::PointCloud2_ &message) {
            std::lock_guard<std::mutex> guard(ns.lock);
            ns.topics["points"].arrived(wellFormed(message));
            if (ns.cloudJson.empty()) {
                std::string fields;
                // Each field becomes an array of name, offset, datatype and count, enough for a
                // reader of the summary to find x, y and z in the raw cloud bytes.
                for (const auto &field : message.fields()) {
                    fields += std::string(fields.empty() ? "" : ", ") + "[" + quoted(field.name()) +
                              ", " + std::to_string(field.offset()) + ", " +
                              std::to_string(field.datatype()) + ", " +
                              std::to_string(field.count()) + "]";
                }
                ns.cloudJson = "{" + headerJson(message.header()) +
                               ", \"height\": " + std::to_string(message.height()) +
                               ", \"width\": " + std::to_string(message.width()) +
                               ", \"fields\": [" + fields + "]" +
                               ", \"is_bigendian\": " + std::to_string(message.is_bigendian()) +
                               ", \"point_step\": " + std::to_string(message.point_step()) +
                               ", \"row_step\": " + std::to_string(message.row_step()) +
                               ", \"is_dense\": " + std::to_string(message.is_dense()) + "}";
            }
            ns.keep(stampOf(message.header()), 2, message.data());
        });
}

void readStaticTransforms(Participant &dds) {
    DataReaderQos latched = DATAREADER_QOS_DEFAULT;
    latched.reliability().kind = RELIABLE_RELIABILITY_QOS;
    // Static transforms are usually published just once. Transient-local durability, together with
    // reliable delivery, lets a reader that joins later still get them.
    latched.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    latched.history().kind = KEEP_LAST_HISTORY_QOS;
    latched.history().depth = 1;
    dds.read<tf2_msgs::msg::dds_::TFMessage_, tf2_msgs::msg::dds_::TFMessage_PubSubType>(
        "rt/tf_static", latched, [](const tf2_msgs::msg::dds_::TFMessage_ &message) {
            std::lock_guard<std::mutex> guard(transformsLock);
            for (const auto &transform : message.transforms()) {
                const auto &t = transform.transform().translation();
                const auto &r = transform.transform().rotation();
                // Transforms from successive messages are appended, so one that is published again
                // is listed again.
                transforms.push_back(
                    "{" + headerJson(transform.header()) +
                    ", \"child_frame_id\": " + quoted(transform.child_frame_id()) +
                    ", \"translation\": " + list(std::vector<double>{t.x(), t.y(), t.z()}) +
                    ", \"rotation\": " + list(std::vector<double>{r.x(), r.y(), r.z(), r.w()}) +
                    "}");
            }
        });
}

// Writes the payload bytes as they came, without conversion; byte order and layout are those the
// summary gives for the message.
void writeFloats(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// Slashes become underscores, so "robot/cam" gives "robot_cam" and needs no subdirectory.
std::string fileName(const std::string &ns) {
    std::string name = ns;
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

void writeSummary(const std::string &out, std::vector<std::unique_ptr<Namespace>> &spaces) {
    std::ostringstream json;
    json.precision(17);
    json << "{\"namespaces\": {";
    for (size_t i = 0; i < spaces.size(); ++i) {
        Namespace &ns = *spaces[i];
        // The readers are still delivering, so the lock holds this namespace's counts and data
        // steady until its files are written.
        std::lock_guard<std::mutex> guard(ns.lock);
        json << (i ? ", " : "") << quoted(ns.name) << ": {\"topics\": {";
        size_t n = 0;
        for (const auto &[topic, count] : ns.topics) {
            json << (n++ ? ", " : "") << quoted(topic) << ": {\"count\": " << count.count
                 << ", \"malformed\": " << count.malformed << ", \"first\": " << count.first
                 << ", \"last\": " << count.last << "}";
        }
        json << "}, \"depth_image\": " << (ns.depthJson.empty() ? "null" : ns.depthJson)
             << ", \"camera_info\": " << (ns.infoJson.empty() ? "null" : ns.infoJson)
             << ", \"cloud\": " << (ns.cloudJson.empty() ? "null" : ns.cloudJson)
             << ", \"kept_stamp\": " << ns.keptStamp << "}";
        // Without a complete group there are no float files, and kept_stamp stays 0.
        if (!ns.kept.empty()) {
            const std::string base = out + "/" + fileName(ns.name);
            writeFloats(base + ".depth.f32", ns.kept[0]);
            writeFloats(base + ".amplitude.f32", ns.kept[1]);
            writeFloats(base + ".cloud.f32", ns.kept[2]);
        }
    }
    json << "}, \"tf_static\": [";
    {
        std::lock_guard<std::mutex> guard(transformsLock);
        for (size_t i = 0; i < transforms.size(); ++i) json << (i ? ", " : "") << transforms[i];
    }
    json << "]}\n";
    // Written in one go after the float files, which are closed by then.
    std::ofstream(out + "/summary.json") << json.str();
}

}  // namespace

int main(int argc, char **argv) {
    std::string out;
    double seconds = 10;
    int domain = 0;
    bool bestEffort = false;
    // A Namespace holds a mutex and can't be moved, and the handlers keep references to it, so
    // each lives at its own fixed address while the vector grows.
    std::vector<std::unique_ptr<Namespace>> spaces;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (word == "--seconds" && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (word == "--domain" && i + 1 < argc) {
            domain = std::stoi(argv[++i]);
        } else if (word == "--best-effort") {
            bestEffort = true;
        } else {
            spaces.push_back(std::make_unique<Namespace>());
            spaces.back()->name = word;
        }
    }
    if (out.empty() || spaces.empty()) {
        std::fprintf(stderr,
                     "usage: %s --out DIR [--seconds S] [--domain N] [--best-effort] "
                     "NAMESPACE...\n",
                     argv[0]);
        return 2;
    }
    // Declared after spaces and so destroyed before it: the readers are gone before the namespaces
    // their handlers write to.
    Participant dds;
    dds.participant = DomainParticipantFactory::get_instance()->create_participant_with_profile(
        domain, "listener");
    if (dds.participant == nullptr) {
        std::fprintf(stderr, "no participant of the XML profile \"listener\"\n");
        return 1;
    }
    dds.subscriber = dds.participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
    DataReaderQos stream = DATAREADER_QOS_DEFAULT;
    // A reliable reader matches only reliable writers, while a best-effort one matches both kinds.
    stream.reliability().kind = bestEffort ? BEST_EFFORT_RELIABILITY_QOS : RELIABLE_RELIABILITY_QOS;
    stream.history().kind = KEEP_LAST_HISTORY_QOS;
    stream.history().depth = 5;
    for (auto &ns : spaces) readNamespace(dds, *ns, stream);
    readStaticTransforms(dds);
    // Printed once all readers exist, and flushed because output to a pipe would otherwise stay in
    // the buffer.
    std::printf("listening\n");
    std::fflush(stdout);

    // With 10 seconds asked for, a first depth image at 4 s ends the loop soon after 14 s. With
    // none it ends at about 40 s, which also cuts short a window that began after 30 s.
    const double giveUp = seconds + 30;
    while (secondsSinceStart() < giveUp) {
        {
            // Released before the sleep, or the depth handlers would be blocked during it.
            std::lock_guard<std::mutex> guard(firstDepthLock);
            if (firstDepth >= 0 && secondsSinceStart() > firstDepth + seconds) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    writeSummary(out, spaces);
    return 0;
}
