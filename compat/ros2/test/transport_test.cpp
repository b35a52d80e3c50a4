// A transport of one's own behind the transport interface: this one serialises every message
// to bytes through the type support's visit hook and hands subscribers what it read back,
// as a transport that leaves the process would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "ros2_test_support.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the fields it visits to bytes, or reads them back into a fresh message.
class ByteCodec : public ros2_compat::FieldVisitor {
 public:
  // Works in one direction for its whole life: it either appends each visited field to `bytes` or
  // overwrites each field with what it takes from there. The bytes carry no names or type tags, so
  // the reader has to visit the same fields in the same order as the writer did. The buffer is
  // held by reference and must outlive the codec.
  ByteCodec(Bytes& bytes, bool reading) : bytes_(bytes), reading_(reading) {}

  void Value(const char*, bool& v) override { Raw(v); }
  void Value(const char*, int8_t& v) override { Raw(v); }
  void Value(const char*, uint8_t& v) override { Raw(v); }
  void Value(const char*, int16_t& v) override { Raw(v); }
  void Value(const char*, uint16_t& v) override { Raw(v); }
  void Value(const char*, int32_t& v) override { Raw(v); }
  void Value(const char*, uint32_t& v) override { Raw(v); }
  void Value(const char*, int64_t& v) override { Raw(v); }
  void Value(const char*, uint64_t& v) override { Raw(v); }
  void Value(const char*, float& v) override { Raw(v); }
  void Value(const char*, double& v) override { Raw(v); }
  void Value(const char*, std::string& v) override { Characters(v); }
  void Value(const char*, std::u16string& v) override { Characters(v); }
  // Nested messages leave no mark in the bytes; their fields simply follow one another.
  void BeginMessage(const char*, const char*) override {}
  void EndMessage() override {}
  std::size_t BeginSequence(const char*, std::size_t size, ros2_compat::SequenceKind,
                            std::size_t) override {
    // When writing, this stores the size and returns it unchanged. When reading, the size passed
    // in is ignored and the stored one is returned.
    return Count(size);
  }
  void EndSequence() override {}

 private:
  template <typename T>
  void Raw(T& value) {
    // The value's memory is copied as it stands, in the machine's own byte order, which suffices
    // because writer and reader share a process. T must be a plain arithmetic type; strings go
    // through Characters.
    auto* raw = reinterpret_cast<uint8_t*>(&value);
    if (reading_) {
      std::memcpy(raw, bytes_.data() + at_, sizeof(T));
      at_ += sizeof(T);
    } else {
      bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    }
  }
  std::size_t Count(std::size_t size) {
    auto count = static_cast<uint32_t>(size);
    // In reading mode this overwrites `count`, so the one return below serves both directions.
    Raw(count);
    return count;
  }
  template <typename StringT>
  void Characters(StringT& text) {
    // When writing, the count equals the present size and the resize changes nothing; when
    // reading, it makes room for the loop to fill. The string "base" takes 8 bytes: 4 for the
    // count and 4 characters. Characters of a u16string take 2 bytes each.
    text.resize(Count(text.size()));
    for (auto& c : text) Raw(c);
  }

  Bytes& bytes_;
  const bool reading_;
  // Offset of the next byte to read; it stays 0 in a writer, which appends at the end.
  std::size_t at_ = 0;
};

// A copy made the way a wire transport makes it: bytes out, a fresh message in.
ros2_compat::MessagePtr ThroughBytes(const ros2_compat::TypeSupport& type,
                                     const ros2_compat::MessagePtr& message) {
  Bytes bytes;
  ByteCodec writer(bytes, false);
  // The visit hook takes a mutable message because it serves both directions. The cast does no
  // harm here, as a writing codec leaves the fields as they are.
  type.visit(const_cast<void*>(message.get()), writer);
  std::shared_ptr<void> copy = type.create();
  ByteCodec reader(bytes, true);
  type.visit(copy.get(), reader);
  return copy;
}

// Wraps the publisher of another transport and replaces each message by its copy before passing it
// on. It owns the wrapped endpoint but only refers to the type support, which must outlive it.
class SerialisingPublisher : public ros2_compat::PublisherEndpoint {
 public:
  SerialisingPublisher(std::unique_ptr<ros2_compat::PublisherEndpoint> inner,
                       const ros2_compat::TypeSupport& type)
      : inner_(std::move(inner)), type_(type) {}
  void Publish(ros2_compat::MessagePtr message) override {
    // The original stops here, so even subscribers that share a const object never see the
    // publisher's own.
    inner_->Publish(ThroughBytes(type_, message));
  }
  std::size_t MatchedSubscriptions() const override { return inner_->MatchedSubscriptions(); }

 private:
  std::unique_ptr<ros2_compat::PublisherEndpoint> inner_;
  const ros2_compat::TypeSupport& type_;
};

// Publishers serialise; everything else is the in-process transport's.
class SerialisingTransport : public ros2_compat::Transport {
 public:
  std::unique_ptr<ros2_compat::PublisherEndpoint> CreatePublisher(
      const std::string& topic, const ros2_compat::TypeSupport& type,
      const rmw_qos_profile_t& qos) override {
    ++publishers;
    return std::make_unique<SerialisingPublisher>(inner_->CreatePublisher(topic, type, qos), type);
  }
  std::unique_ptr<ros2_compat::SubscriptionEndpoint> CreateSubscription(
      const std::string& topic, const ros2_compat::TypeSupport& type, const rmw_qos_profile_t& qos,
      std::shared_ptr<ros2_compat::MessageSink> sink) override {
    // Subscriptions need no wrapper: what reaches the sink was already rebuilt from bytes on the
    // publishing side.
    return inner_->CreateSubscription(topic, type, qos, std::move(sink));
  }
  std::unique_ptr<ros2_compat::ServiceEndpoint> CreateService(
      const std::string& name, const ros2_compat::ServiceTypeSupport& type,
      const rmw_qos_profile_t& qos, std::shared_ptr<ros2_compat::RequestSink> sink) override {
    // Requests and responses travel through the inner transport without being turned into bytes.
    return inner_->CreateService(name, type, qos, std::move(sink));
  }
  std::unique_ptr<ros2_compat::ClientEndpoint> CreateClient(
      const std::string& name, const ros2_compat::ServiceTypeSupport& type,
      const rmw_qos_profile_t& qos, std::shared_ptr<ros2_compat::ResponseSink> sink) override {
    return inner_->CreateClient(name, type, qos, std::move(sink));
  }
  ros2_compat::NamesAndTypes GetTopicNamesAndTypes() const override {
    return inner_->GetTopicNamesAndTypes();
  }
  ros2_compat::NamesAndTypes GetServiceNamesAndTypes() const override {
    return inner_->GetServiceNamesAndTypes();
  }
  std::size_t CountPublishers(const std::string& topic) const override {
    return inner_->CountPublishers(topic);
  }
  std::size_t CountSubscribers(const std::string& topic) const override {
    return inner_->CountSubscribers(topic);
  }
  uint64_t GraphVersion() const override { return inner_->GraphVersion(); }
  void WaitForGraphChange(uint64_t version, ros2_compat::SteadyTime deadline) override {
    inner_->WaitForGraphChange(version, deadline);
  }
  void Shutdown() override { inner_->Shutdown(); }

  // Static, so that the test can read it without reaching the instance its factory made. It counts
  // creations over the life of the process and never goes down.
  static inline std::atomic<int> publishers{0};

 private:
  std::shared_ptr<ros2_compat::Transport> inner_ = ros2_compat::MakeInProcessTransport();
};

TEST(Transport, AnotherTransportPlugsInBeforeInit) {
  // Has to come before the session below, which picks up the factory in force when it starts.
  ros2_compat::SetTransportFactory([] { return std::make_shared<SerialisingTransport>(); });
  {
    // The inner scope ends the node, its endpoints and this session before the factory is
    // replaced.
    ros2_test::Session session;
    auto node = std::make_shared<rclcpp::Node>("wire");
    sensor_msgs::msg::JointState sent;
    sent.header.frame_id = "base";
    sent.header.stamp.sec = 12;
    sent.name = {"joint1", "joint2"};
    sent.position = {0.25, -1.5};
    sensor_msgs::msg::JointState::ConstSharedPtr received;
    auto subscription = node->create_subscription<sensor_msgs::msg::JointState>(
        "/joint_states", 10, [&](sensor_msgs::msg::JointState::ConstSharedPtr m) { received = m; });
    auto publisher = node->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
    EXPECT_EQ(SerialisingTransport::publishers, 1);
    // A second copy is published, because publishing gives the message away and `sent` is still
    // needed for the comparison.
    auto kept = std::make_unique<sensor_msgs::msg::JointState>(sent);
    const auto* published = kept.get();
    publisher->publish(std::move(kept));
    rclcpp::spin_some(node);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, sent);
    EXPECT_NE(received.get(), published) << "the subscriber got what was read back";
  }
  ros2_compat::SetTransportFactory(nullptr);
  ros2_test::Session session;
  rclcpp::Node node("local");
  node.create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
  // The count is still 1 although another publisher was just created, so that one did not pass
  // through SerialisingTransport.
  EXPECT_EQ(SerialisingTransport::publishers, 1) << "the default is back";
}

}  // namespace
