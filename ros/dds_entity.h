// A Cyclone DDS entity owned like a file descriptor: deleted (with its children) when dropped.
#pragma once

#include <dds/dds.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace Quorvex::ros2 {

// A creation result, or std::runtime_error saying what could not be made and why.
inline dds_entity_t created(dds_entity_t result, const std::string &what) {
    if (result < 0) throw std::runtime_error(what + ": " + dds_strretcode(result));
    return result;
}

class DdsEntity {
  public:
    DdsEntity() = default;
    DdsEntity(dds_entity_t result, const std::string &what) : entity(created(result, what)) {}
    ~DdsEntity() {
        if (entity > 0) dds_delete(entity);
    }
    DdsEntity(DdsEntity &&other) noexcept : entity(std::exchange(other.entity, 0)) {}
    DdsEntity &operator=(DdsEntity &&other) noexcept {
        std::swap(entity, other.entity);
        return *this;
    }
    DdsEntity(const DdsEntity &) = delete;
    DdsEntity &operator=(const DdsEntity &) = delete;
    dds_entity_t get() const { return entity; }

  private:
    dds_entity_t entity = 0;
};

// A QoS object of Cyclone's, freed when dropped.
class DdsQos {
  public:
    DdsQos() : qos(dds_create_qos()) {}
    ~DdsQos() { dds_delete_qos(qos); }
    DdsQos(const DdsQos &) = delete;
    DdsQos &operator=(const DdsQos &) = delete;
    dds_qos_t *get() const { return qos; }

  private:
    dds_qos_t *qos;
};

}  // namespace Quorvex::ros2
