// Our CDR against the DDS library's own serialiser on types idlc generates from the public
// layouts, against vectors worked out by hand, and against malformed samples.
#include <dds/dds.h>
#include <dds/ddsi/ddsi_cdrstream.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "nav_msgs/msg/path.hpp"
#include "ros2_compat/cdr.hpp"
#include "ros2_compat_test_msgs/msg/features.hpp"
#include "ros2_compat_test_msgs/msg/nested.hpp"
#include "ros2_compat_test_msgs/msg/nothing.hpp"
#include "ros_reference_types.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "service_sample.h"
#include "std_msgs/msg/u_int16.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "visualization_msgs/msg/marker.hpp"

namespace {

using ros2_compat::CdrBytes;
using ros2_compat::GetTypeSupport;

// What the DDS library writes for an idlc sample, behind the plain little-endian header.
CdrBytes LibraryBytes(const void* sample, const dds_topic_descriptor_t& descriptor) {
  // The 0 sets no initial buffer size, so the stream grows as it is written; the 1 selects XCDR
  // version 1, where doubles align to 8. Version 2 caps alignment at 4, and samples holding
  // doubles could then differ from ours in their padding.
  dds_ostreamLE_t stream;
  dds_ostreamLE_init(&stream, 0, 1);
  dds_stream_writeLE(&stream, static_cast<const char*>(sample), descriptor.m_ops);
  // The stream holds only the fields, so the four header bytes are put in front here. Alignment
  // was counted without them, from the first byte after the header.
  CdrBytes bytes{0x00, 0x01, 0x00, 0x00};
  // m_index is the number of bytes written, and the buffer may be larger than that. The copy has
  // to come before the fini, which frees the buffer.
  bytes.insert(bytes.end(), stream.x.m_buffer, stream.x.m_buffer + stream.x.m_index);
  dds_ostreamLE_fini(&stream);
  return bytes;
}

// An idlc sequence over items the test owns.
template <typename SequenceT, typename T, std::size_t N>
SequenceT Seq(T (&items)[N]) {
  // The array comes in by reference, so N is deduced and the length cannot drift from the items.
  // The sequence only points at them: the caller's array has to live until LibraryBytes has
  // returned.
  SequenceT sequence{};
  sequence._maximum = sequence._length = N;
  sequence._buffer = items;
  // Marks the buffer as not owned by the sequence, as the items are arrays on the caller's stack
  // and must not be freed through it.
  sequence._release = false;
  return sequence;
}

// The structs idlc generates hold strings as plain char*, even when they are only read. Dropping
// const is fine as long as the result is serialised and never written to or freed.
char* Text(const char* text) { return const_cast<char*>(text); }

// The type support and the message are passed apart, the message by its bare address. Taking both
// from the one MessageT is what keeps them matching.
template <typename MessageT>
CdrBytes Ours(const MessageT& message) {
  return ros2_compat::SerializeCdr(GetTypeSupport<MessageT>(), &message);
}

// Hands back a copy, so the decoded object can go when this returns. A CdrError from the decoder
// passes straight through to the calling test.
template <typename MessageT>
MessageT Decoded(const CdrBytes& bytes) {
  auto message =
      ros2_compat::DeserializeCdr(GetTypeSupport<MessageT>(), bytes.data(), bytes.size());
  // The cast is unchecked; it holds because the same MessageT chose the type support two lines up.
  return *std::static_pointer_cast<MessageT>(message);
}

// One message of each shape, in our types and in idlc's.
struct Vector {
  // Names the shape in failure output through SCOPED_TRACE.
  const char* shape;
  std::function<CdrBytes()> ours;
  std::function<CdrBytes()> library;
  // Gets the bytes that ours produced and tells whether decoding them restores the content, so one
  // entry covers both directions.
  std::function<bool(const CdrBytes&)> decodes_to_same;
};

// Both lambdas keep their own copy of the message, so the entry outlives the arguments it was
// built from. MessageT needs an operator== for the way back.
template <typename MessageT>
Vector Shape(const char* shape, MessageT message, std::function<CdrBytes()> library) {
  return {shape, [message] { return Ours(message); }, std::move(library),
          [message](const CdrBytes& bytes) { return Decoded<MessageT>(bytes) == message; }};
}

// The sequences differ in length on purpose of coverage: three names, three positions, one
// velocity, no effort. Counted from the end of the header, the names end at 55, the position count
// sits at 56 to 60, and four bytes of padding bring the doubles to 64.
sensor_msgs::msg::JointState OurJointState() {
  sensor_msgs::msg::JointState m;
  m.header.stamp.sec = 12;
  m.header.stamp.nanosec = 500;
  m.header.frame_id = "base";
  m.name = {"joint1", "joint2", "j3"};
  m.position = {0.25, -1.5, 3.0};
  m.velocity = {1.0};
  return m;
}

// Has to mirror OurJointState value for value. The effort sequence stays zeroed, which is the same
// as our empty vector.
CdrBytes LibraryJointState() {
  char* names[] = {Text("joint1"), Text("joint2"), Text("j3")};
  double position[] = {0.25, -1.5, 3.0};
  double velocity[] = {1.0};
  sensor_msgs_msg_dds__JointState_ s{};
  s.header.stamp = {12, 500};
  s.header.frame_id = Text("base");
  s.name = Seq<decltype(s.name)>(names);
  s.position = Seq<decltype(s.position)>(position);
  s.velocity = Seq<decltype(s.velocity)>(velocity);
  return LibraryBytes(&s, sensor_msgs_msg_dds__JointState__desc);
}

// Leaves angular.z at its default of 0, which LibraryTwist spells out. Six doubles make 48 bytes
// with no padding anywhere.
geometry_msgs::msg::Twist OurTwist() {
  geometry_msgs::msg::Twist m;
  m.linear.x = 1;
  m.linear.y = 2;
  m.linear.z = 3;
  m.angular.x = -1;
  m.angular.y = 0.5;
  return m;
}

CdrBytes LibraryTwist() {
  geometry_msgs_msg_dds__Twist_ s{{1, 2, 3}, {-1, 0.5, 0}};
  return LibraryBytes(&s, geometry_msgs_msg_dds__Twist__desc);
}

// The second pose sets neither frame_id nor orientation.w, so our defaults, an empty string and 1,
// go into the bytes too.
nav_msgs::msg::Path OurPath() {
  nav_msgs::msg::Path m;
  m.header.stamp.sec = 1;
  m.header.stamp.nanosec = 2;
  m.header.frame_id = "map";
  m.poses.resize(2);
  m.poses[0].header.frame_id = "odom";
  m.poses[0].pose.position.x = 0.5;
  m.poses[0].pose.orientation.w = 1;
  m.poses[1].header.stamp.sec = 3;
  m.poses[1].pose.position.z = -2;
  m.poses[1].pose.orientation.z = 0.7;
  return m;
}

CdrBytes LibraryPath() {
  geometry_msgs_msg_dds__PoseStamped_ poses[2] = {};
  poses[0].header.frame_id = Text("odom");
  poses[0].pose.position.x = 0.5;
  poses[0].pose.orientation.w = 1;
  poses[1].header.stamp.sec = 3;
  // Zeroing the struct leaves a null pointer here, while our message holds an empty string, so the
  // empty text is given explicitly.
  poses[1].header.frame_id = Text("");
  poses[1].pose.position.z = -2;
  poses[1].pose.orientation.z = 0.7;
  poses[1].pose.orientation.w = 1;  // the ROS default
  nav_msgs_msg_dds__Path_ s{};
  s.header.stamp = {1, 2};
  s.header.frame_id = Text("map");
  s.poses = Seq<decltype(s.poses)>(poses);
  return LibraryBytes(&s, nav_msgs_msg_dds__Path__desc);
}

// Mixes strings, single bytes, floats, doubles and sequences of structs, so that alignment is
// needed after many different field sizes. Fields left unset, such as scale.y, check the defaults.
visualization_msgs::msg::Marker OurMarker() {
  visualization_msgs::msg::Marker m;
  m.header.frame_id = "base_link";
  m.ns = "arm";
  m.id = 7;
  m.type = visualization_msgs::msg::Marker::LINE_STRIP;
  m.pose.position.x = 1.5;
  m.pose.orientation.w = 1;
  m.scale.x = 0.01;
  m.color.r = 1.0f;
  m.color.a = 0.5f;
  m.lifetime.sec = 1;
  m.lifetime.nanosec = 5;
  m.frame_locked = true;
  m.points.resize(2);
  m.points[1].y = -3;
  m.colors.resize(1);
  m.colors[0].g = 0.25f;
  m.texture.format = "png";
  m.texture.data = {1, 2, 3};
  m.uv_coordinates.resize(1);
  m.uv_coordinates[0].u = 0.5f;
  m.text = "hi";
  m.mesh_resource = "package://arm/mesh.stl";
  m.mesh_file.filename = "f";
  m.mesh_file.data = {9};
  m.mesh_use_embedded_materials = true;
  return m;
}

CdrBytes LibraryMarker() {
  geometry_msgs_msg_dds__Point_ points[2] = {{0, 0, 0}, {0, -3, 0}};
  std_msgs_msg_dds__ColorRGBA_ colors[1] = {{0, 0.25f, 0, 0}};
  uint8_t texture[] = {1, 2, 3};
  visualization_msgs_msg_dds__UVCoordinate_ uv[1] = {{0.5f, 0}};
  uint8_t mesh[] = {9};
  visualization_msgs_msg_dds__Marker_ s{};
  s.header.frame_id = Text("base_link");
  s.ns = Text("arm");
  s.id = 7;
  // The number rather than our LINE_STRIP constant, so a wrong value in our constant would show as
  // a difference in the bytes.
  s.type = 4;
  s.pose.position.x = 1.5;
  s.pose.orientation.w = 1;
  s.scale.x = 0.01;
  s.color = {1.0f, 0, 0, 0.5f};
  s.lifetime = {1, 5};
  s.frame_locked = true;
  s.points = Seq<decltype(s.points)>(points);
  s.colors = Seq<decltype(s.colors)>(colors);
  // Strings that OurMarker leaves unset still need a pointer to an empty text; zeroing the struct
  // alone would leave them null.
  s.texture_resource = Text("");
  s.texture.header.frame_id = Text("");
  s.texture.format = Text("png");
  s.texture.data = Seq<decltype(s.texture.data)>(texture);
  s.uv_coordinates = Seq<decltype(s.uv_coordinates)>(uv);
  s.text = Text("hi");
  s.mesh_resource = Text("package://arm/mesh.stl");
  s.mesh_file.filename = Text("f");
  s.mesh_file.data = Seq<decltype(s.mesh_file.data)>(mesh);
  s.mesh_use_embedded_materials = true;
  return LibraryBytes(&s, visualization_msgs_msg_dds__Marker__desc);
}

// All eight bytes of the client id differ, so a reversed byte order or a swap with the sequence
// number cannot go unnoticed.
constexpr ros2_compat::dds::ServiceHeader kHeader{0x1122334455667788u, 5};

// The request type itself has no header fields; EncodeServiceSample puts the header ahead of the
// body.
CdrBytes OurSetBoolRequest() {
  std_srvs::srv::SetBool::Request request;
  request.data = true;
  return ros2_compat::dds::EncodeServiceSample(
      kHeader, GetTypeSupport<std_srvs::srv::SetBool::Request>(), &request);
}

// Here the header is simply the first two members of the idlc struct, so the library aligns header
// and body as one run of fields. Ours has to come out the same.
CdrBytes LibrarySetBoolRequest() {
  std_srvs_srv_dds__SetBool_Request_ s{kHeader.client_id, kHeader.sequence_number, true};
  return LibraryBytes(&s, std_srvs_srv_dds__SetBool_Request__desc);
}

using SendGoal = control_msgs::action::FollowJointTrajectory_SendGoal_Request;

// Only the goal itself: the service header is added in Vectors. Whatever is set here must be set
// alike in LibraryGoal.
SendGoal OurGoal() {
  SendGoal m;
  // Gives sixteen different bytes, 0x00, 0x11 and so on up to 15 * 17 = 255, the largest that
  // fits, so a misplaced UUID byte shows.
  for (uint8_t i = 0; i < 16; ++i) m.goal_id.uuid[i] = static_cast<uint8_t>(i * 17);
  auto& trajectory = m.goal.trajectory;
  trajectory.joint_names = {"a", "b"};
  trajectory.points.resize(1);
  trajectory.points[0].positions = {1, 2};
  trajectory.points[0].time_from_start.sec = 1;
  m.goal.path_tolerance.resize(1);
  m.goal.path_tolerance[0].name = "a";
  m.goal.path_tolerance[0].position = 0.1;
  m.goal.component_goal_tolerance.resize(1);
  m.goal.component_goal_tolerance[0].joint_name = "b";
  m.goal.component_goal_tolerance[0].component = 3;
  m.goal.component_goal_tolerance[0].position = 0.5;
  m.goal.goal_time_tolerance.sec = 2;
  return m;
}

// The arrays are locals that the nested sequences point into, so serialising has to happen before
// this function returns.
CdrBytes LibraryGoal() {
  char* joint_names[] = {Text("a"), Text("b")};
  double positions[] = {1, 2};
  trajectory_msgs_msg_dds__JointTrajectoryPoint_ points[1] = {};
  points[0].positions = Seq<decltype(points[0].positions)>(positions);
  points[0].time_from_start.sec = 1;
  control_msgs_msg_dds__JointTolerance_ path[1] = {{Text("a"), 0.1, 0, 0}};
  control_msgs_msg_dds__JointComponentTolerance_ component[1] = {{Text("b"), 3, 0.5, 0, 0}};
  control_msgs_action_dds__FollowJointTrajectory_SendGoal_Request_ s{};
  s.client_id = kHeader.client_id;
  s.sequence_number = kHeader.sequence_number;
  for (uint8_t i = 0; i < 16; ++i) s.goal_id.uuid[i] = static_cast<uint8_t>(i * 17);
  auto& goal = s.goal;
  goal.trajectory.header.frame_id = Text("");
  goal.trajectory.joint_names = Seq<decltype(goal.trajectory.joint_names)>(joint_names);
  goal.trajectory.points = Seq<decltype(goal.trajectory.points)>(points);
  // The multi-DOF trajectory is otherwise left zeroed, but its header still goes into the sample,
  // and so does this empty string.
  goal.multi_dof_trajectory.header.frame_id = Text("");
  goal.path_tolerance = Seq<decltype(goal.path_tolerance)>(path);
  goal.component_goal_tolerance = Seq<decltype(goal.component_goal_tolerance)>(component);
  goal.goal_time_tolerance.sec = 2;
  return LibraryBytes(&s, control_msgs_action_dds__FollowJointTrajectory_SendGoal_Request__desc);
}

CdrBytes LibraryNothing() {
  // The idlc struct of an empty message still has one member, which is why the sample carries a
  // single zero byte after the header.
  ros2_compat_test_msgs_msg_dds__Nothing_ s{0};
  return LibraryBytes(&s, ros2_compat_test_msgs_msg_dds__Nothing__desc);
}

// Decodes a service sample and re-encodes it: the inverse, header included.
template <typename MessageT>
bool ServiceRoundTrip(const CdrBytes& bytes) {
  // One reader serves both decoding steps and keeps its position between them: the body is read
  // from where the header ended, so the two calls cannot change places.
  ros2_compat::CdrReader reader(bytes.data(), bytes.size());
  const auto header = ros2_compat::dds::DecodeServiceHeader(reader);
  auto message = ros2_compat::dds::DecodeServiceBody(reader, GetTypeSupport<MessageT>());
  // Comparing the re-encoded bytes stands in for comparing messages: a field lost or altered in
  // decoding changes the output. The header is checked against kHeader first, as re-encoding alone
  // would not show which values were read.
  return header.client_id == kHeader.client_id &&
         header.sequence_number == kHeader.sequence_number &&
         ros2_compat::dds::EncodeServiceSample(header, GetTypeSupport<MessageT>(), message.get()) ==
             bytes;
}

// Plain messages go through Shape. The service and action entries are written out because their
// bytes begin with a service header, which Ours and Decoded know nothing of.
std::vector<Vector> Vectors() {
  return {
      Shape("JointState with names", OurJointState(), LibraryJointState),
      Shape("Twist", OurTwist(), LibraryTwist),
      Shape("Path with poses", OurPath(), LibraryPath),
      Shape("Marker", OurMarker(), LibraryMarker),
      {"service request", OurSetBoolRequest, LibrarySetBoolRequest,
       ServiceRoundTrip<std_srvs::srv::SetBool::Request>},
      {"action goal with a UUID",
       [] {
         const SendGoal goal = OurGoal();
         ros2_compat::dds::ServiceHeader header = kHeader;
         CdrBytes bytes =
             ros2_compat::dds::EncodeServiceSample(header, GetTypeSupport<SendGoal>(), &goal);
         return bytes;
       },
       LibraryGoal, ServiceRoundTrip<SendGoal>},
      Shape("empty message", ros2_compat_test_msgs::msg::Nothing(), LibraryNothing),
  };
}

TEST(CdrVectors, OurBytesAreTheLibrarysForEveryShapeAndDecodeBack) {
  for (const Vector& vector : Vectors()) {
    SCOPED_TRACE(vector.shape);
    const CdrBytes ours = vector.ours();
    // An expectation rather than an assertion, so a mismatch in one shape still lets its decoding
    // and the remaining shapes run.
    EXPECT_EQ(ours, vector.library());
    EXPECT_TRUE(vector.decodes_to_same(ours));
  }
}

TEST(CdrVectors, HandWorkedVectors) {
  ros2_compat_test_msgs::msg::Nested nested;
  nested.label = "ab";
  // As a double this is 0xBFF4000000000000, so in little-endian order six zero bytes come first
  // and F4 BF last.
  nested.value = -1.25;
  std_msgs::msg::UInt16 word;
  // Two different bytes, so the order shows: 02 comes before 01 in the little-endian sample.
  word.data = 0x0102;
  unique_identifier_msgs::msg::UUID uuid;
  for (uint8_t i = 0; i < 16; ++i) uuid.uuid[i] = i;

  // The string's length counts its NUL; the double after it is aligned to 8 from the end of
  // the header, so one byte of padding comes first.
  EXPECT_EQ(Ours(nested), (CdrBytes{0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'a',  'b',
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0xBF}));
  EXPECT_EQ(Ours(word), (CdrBytes{0x00, 0x01, 0x00, 0x00, 0x02, 0x01}));
  EXPECT_EQ(Ours(ros2_compat_test_msgs::msg::Nothing()), (CdrBytes{0x00, 0x01, 0x00, 0x00, 0x00}));
  CdrBytes uuid_bytes{0x00, 0x01, 0x00, 0x00};  // a fixed array carries no count
  for (uint8_t i = 0; i < 16; ++i) uuid_bytes.push_back(i);
  EXPECT_EQ(Ours(uuid), uuid_bytes);

  // A big-endian sample of another host reads the same.
  const CdrBytes big_endian{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 'a',  'b',
                            0x00, 0x00, 0xBF, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The second header byte is 0 here instead of 1, which tells the reader to swap: 00 00 00 03 is
  // again a length of 3, and BF F4 leads the double.
  EXPECT_EQ(Decoded<ros2_compat_test_msgs::msg::Nested>(big_endian), nested);
  // Padding up to a multiple of four after the last field is the sender's business.
  CdrBytes padded = Ours(word);
  // Two bytes of payload and two of padding make four. The decoder has to accept the leftover
  // instead of insisting on an exact end.
  padded.insert(padded.end(), {0x00, 0x00});
  EXPECT_EQ(Decoded<std_msgs::msg::UInt16>(padded), word);
}

TEST(CdrVectors, MalformedSamplesAreRejected) {
  using Nested = ros2_compat_test_msgs::msg::Nested;
  using Features = ros2_compat_test_msgs::msg::Features;
  Features features;
  const CdrBytes valid_features = Ours(features);
  // The bounded uint16[<=4] "bounded" holds 2 by default; find its count and raise it to 5.
  CdrBytes over_bound = valid_features;
  {
    // Differs from the default only in this field, with three items against two, so both samples
    // agree up to the count, and the first differing byte is its low byte, 2 against 3.
    Features probe;
    probe.bounded = {5, 6, 7};
    const CdrBytes three = Ours(probe);
    std::size_t at = 0;
    while (at < over_bound.size() && over_bound[at] == three[at]) ++at;
    // Guards the write below: had the two samples not differed, the index would lie past the end.
    ASSERT_LT(at, over_bound.size());
    // The count is a little-endian uint32 whose upper three bytes are already zero, so changing
    // the low one is enough to make it 5.
    over_bound[at] = 5;
  }
  struct Case {
    const char* what;
    CdrBytes bytes;
    const ros2_compat::TypeSupport& type;
  };
  // In "double cut short" the string has length 1, just its NUL, which ends at 5; padding leads to
  // 8, where two of the double's eight bytes remain. In "string without NUL" the length of 2
  // covers exactly 'a' and 'b', so the last byte counted is not a zero.
  const Case cases[] = {
      {"no header", {0x00, 0x01}, GetTypeSupport<Nested>()},
      {"XCDR2 encoding",
       {0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
       GetTypeSupport<Nested>()},
      {"string past the end",
       {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       GetTypeSupport<Nested>()},
      {"string without NUL",
       {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       GetTypeSupport<Nested>()},
      {"double cut short",
       {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 1, 2},
       GetTypeSupport<Nested>()},
      {"sequence count beyond the bytes", Ours(sensor_msgs::msg::JointState()),
       GetTypeSupport<sensor_msgs::msg::JointState>()},
      {"bounded sequence over its bound", over_bound, GetTypeSupport<Features>()},
  };
  // Each case is copied, since the one with the sequence count patches its bytes before decoding.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    // Must match the label in the table exactly. Otherwise the sample stays a valid empty
    // JointState, nothing is thrown and the expectation fails.
    if (std::string(c.what) == "sequence count beyond the bytes") {
      // header: stamp (8), frame_id "" (4 + 1), padding (3), then the names count
      c.bytes[4 + 16] = 0xFF;
      // With both low bytes set the count reads 65535. Each name needs at least four bytes for its
      // length, far more than this sample has.
      c.bytes[4 + 17] = 0xFF;
    }
    EXPECT_THROW(ros2_compat::DeserializeCdr(c.type, c.bytes.data(), c.bytes.size()),
                 ros2_compat::CdrError);
  }
}

// Truncated, extended and corrupted JointStates decode or throw CdrError, never anything
// worse; the sanitisers watch every read.
TEST(CdrVectors, MutatedSamplesNeverCrash) {
  const auto& type = GetTypeSupport<sensor_msgs::msg::JointState>();
  const CdrBytes valid = Ours(OurJointState());
  // Stops one short of the full size, because the whole sample does decode. The last field is the
  // effort count, so even a cut of one byte leaves a field incomplete. The buffer itself stays
  // whole: only the length passed tells the decoder where to stop.
  for (std::size_t length = 0; length < valid.size(); ++length) {
    EXPECT_THROW(ros2_compat::DeserializeCdr(type, valid.data(), length), ros2_compat::CdrError)
        << length;
  }
  // A fixed seed, so a failing round comes up again on the next run with the same standard
  // library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    CdrBytes sample = valid;
    // Cycles through one to four changed bytes.
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) {
      // Starts behind the four header bytes, so the encoding stays readable and the damage lands
      // in counts, lengths and values. This has to come before the cut below, as it needs a sample
      // longer than four bytes.
      sample[4 + random() % (sample.size() - 4)] = static_cast<uint8_t>(byte(random));
    }
    // Leaves between 0 and size - 1 bytes, so it can cut into the header or empty the sample.
    if (round % 3 == 0) sample.resize(random() % sample.size());
    // Appends up to 63 copies of one byte. Every fifteenth round, starting with round 0, is first
    // cut and then extended, so the new bytes take the place of real fields.
    if (round % 5 == 0)
      sample.insert(sample.end(), random() % 64, static_cast<uint8_t>(byte(random)));
    // Either outcome passes, since a changed value may still be a valid one. Only CdrError is
    // caught: any other exception leaves the loop and fails the test.
    try {
      ros2_compat::DeserializeCdr(type, sample.data(), sample.size());
    } catch (const ros2_compat::CdrError&) {
    }
  }
}

}  // namespace
