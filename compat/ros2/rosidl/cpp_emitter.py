"""Writes the C++ header of one parsed definition."""

import math
import re

import idl_parser as idl

_CPP_PRIMITIVES = {
    "bool": "bool", "byte": "uint8_t", "char": "uint8_t", "int8": "int8_t",
    "uint8": "uint8_t", "int16": "int16_t", "uint16": "uint16_t", "int32": "int32_t",
    "uint32": "uint32_t", "int64": "int64_t", "uint64": "uint64_t", "float32": "float",
    "float64": "double", "string": "std::string", "wstring": "std::u16string",
}


def snake_case(name):
    """The file-name form of a type name: UInt16 -> u_int16, TFMessage -> tf_message."""
    result = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    result = re.sub(r"(?<=[A-Z])([A-Z])(?=[a-z])", r"_\1", result)
    return result.lower()


def header_path(definition):
    return f"{definition.package}/{_kind(definition)}/{snake_case(definition.name)}.hpp"


def _kind(definition):
    if isinstance(definition, idl.Service):
        return "srv"
    if isinstance(definition, idl.Action):
        return "action"
    return "msg"


class _Struct:
    """One C++ message struct: the parsed message and where it lives."""

    def __init__(self, message, kind):
        self.message = message
        self.kind = kind

    @property
    def cpp_name(self):
        return f"{self.message.package}::{self.kind}::{self.message.name}"

    @property
    def ros_name(self):
        return f"{self.message.package}/{self.kind}/{self.message.name}"


def emit(definition, source_name):
    """The whole header text for a message, service or action."""
    kind = _kind(definition)
    structs, includes, footer = [], set(), []
    package = definition.package
    if isinstance(definition, idl.Message):
        structs.append(_Struct(definition, kind))
    elif isinstance(definition, idl.Service):
        structs += [_Struct(definition.request, kind), _Struct(definition.response, kind)]
        footer.append(_service_struct(definition.name))
    else:
        structs += _action_structs(definition)
        includes |= {"action_msgs/srv/cancel_goal.hpp", "action_msgs/msg/goal_status_array.hpp"}
        footer.append(_action_struct(definition))
    for struct in structs:
        for field in struct.message.fields:
            t = field.type
            if not t.is_primitive and t.kind == "msg":
                includes.add(f"{t.package}/msg/{snake_case(t.name)}.hpp")
    includes.discard(header_path(definition))

    out = [f"// Generated from {source_name} by the interface generator. Do not edit.",
           "#pragma once", "", '#include "ros2_compat/message_support.hpp"']
    out += [f'#include "{path}"' for path in sorted(includes)]
    out += ["", f"namespace {package}::{kind} {{", ""]
    for struct in structs:
        out += _struct_body(struct)
    out += footer
    out += [f"}}  // namespace {package}::{kind}", "", "namespace rosidl_generator_traits {", ""]
    for struct in structs:
        out += _traits(struct.cpp_name, struct.ros_name, "is_message")
    if kind != "msg":
        cpp = f"{package}::{kind}::{definition.name}"
        out += _traits(cpp, f"{package}/{kind}/{definition.name}", f"is_{_trait_kind(kind)}")
    if kind == "srv":
        out += _service_traits(structs[0].cpp_name, structs[1].cpp_name)
    if kind == "action":
        # The protocol's two services of their own: send_goal and get_result.
        for service in ("SendGoal", "GetResult"):
            cpp = f"{package}::action::{definition.name}_{service}"
            out += _traits(cpp, f"{package}/action/{definition.name}_{service}", "is_service")
            out += _service_traits(f"{cpp}_Request", f"{cpp}_Response")
    out += ["}  // namespace rosidl_generator_traits", ""]
    return "\n".join(out)


def _service_traits(request, response):
    return [f"template <>\nstruct is_service_request<{request}> : std::true_type {{}};",
            f"template <>\nstruct is_service_response<{response}> : std::true_type {{}};", ""]


def _trait_kind(kind):
    return {"srv": "service", "action": "action"}[kind]


def _action_structs(action):
    package, name = action.package, action.name
    goal_id = idl.Field(idl.FieldType("unique_identifier_msgs", "UUID"), "goal_id")

    def local(type_name, field_name):
        return idl.Field(idl.FieldType(package, type_name, kind="action"), field_name)

    def message(suffix, fields):
        return idl.Message(package, f"{name}_{suffix}", fields, [])

    return [_Struct(m, "action") for m in (
        action.goal, action.result, action.feedback,
        message("SendGoal_Request", [goal_id, local(f"{name}_Goal", "goal")]),
        message("SendGoal_Response", [
            idl.Field(idl.FieldType(None, "bool"), "accepted"),
            idl.Field(idl.FieldType("builtin_interfaces", "Time"), "stamp")]),
        message("GetResult_Request", [goal_id]),
        message("GetResult_Response", [idl.Field(idl.FieldType(None, "int8"), "status"),
                                       local(f"{name}_Result", "result")]),
        message("FeedbackMessage", [goal_id, local(f"{name}_Feedback", "feedback")]),
    )]


def _service_struct(name):
    return "\n".join([
        f"struct {name} {{",
        f"  using Request = {name}_Request;",
        f"  using Response = {name}_Response;",
        "};", ""])


def _action_struct(action):
    name = action.name
    lines = [f"struct {name}_SendGoal {{", f"  using Request = {name}_SendGoal_Request;",
             f"  using Response = {name}_SendGoal_Response;", "};", "",
             f"struct {name}_GetResult {{", f"  using Request = {name}_GetResult_Request;",
             f"  using Response = {name}_GetResult_Response;", "};", "",
             f"struct {name} {{",
             f"  using Goal = {name}_Goal;", f"  using Result = {name}_Result;",
             f"  using Feedback = {name}_Feedback;",
             "  struct Impl {",
             f"    using SendGoalService = {name}_SendGoal;",
             f"    using GetResultService = {name}_GetResult;",
             f"    using FeedbackMessage = {name}_FeedbackMessage;",
             "    using CancelGoalService = action_msgs::srv::CancelGoal;",
             "    using GoalStatusMessage = action_msgs::msg::GoalStatusArray;",
             "  };", "};", ""]
    return "\n".join(lines)


def _traits(cpp_name, ros_name, kind_trait):
    return [
        "template <>",
        f"inline const char* data_type<{cpp_name}>() {{",
        f'  return "{cpp_name}";', "}",
        "template <>",
        f"inline const char* name<{cpp_name}>() {{",
        f'  return "{ros_name}";', "}",
        "template <>",
        f"struct {kind_trait}<{cpp_name}> : std::true_type {{}};", ""]


_PLACEHOLDER = idl.Field(idl.FieldType(None, "uint8"), "structure_needs_at_least_one_member")


def _struct_body(struct):
    message = struct.message
    name = message.name
    fields = message.fields or [_PLACEHOLDER]
    out = [f"struct {name} {{"]
    for alias, pointer in (("SharedPtr", "std::shared_ptr<{}>"),
                           ("ConstSharedPtr", "std::shared_ptr<const {}>"),
                           ("UniquePtr", "std::unique_ptr<{}>"),
                           ("ConstUniquePtr", "std::unique_ptr<const {}>"),
                           ("WeakPtr", "std::weak_ptr<{}>"),
                           ("ConstWeakPtr", "std::weak_ptr<const {}>")):
        out.append(f"  using {alias} = {pointer.format(name)};")
    if message.constants:
        out.append("")
    for constant in message.constants:
        out.append("  " + _constant(constant))
    out.append("")
    for field in fields:
        out.append(f"  {_cpp_type(field.type)} {field.name}{_initializer(field)};")
    comparison = " &&\n           ".join(f"{f.name} == other.{f.name}" for f in fields)
    out += ["",
            f"  bool operator==(const {name}& other) const {{",
            f"    return {comparison};", "  }",
            f"  bool operator!=(const {name}& other) const {{ return !(*this == other); }}",
            "};", ""]
    for const in ("", "const "):
        out += ["template <typename Visitor>",
                f"void visit_fields({const}{name}& message, Visitor&& visitor) {{"]
        out += [f'  visitor("{f.name}", message.{f.name});' for f in fields]
        out += ["}", ""]
    out += [f"inline std::string to_yaml(const {name}& message, bool use_flow_style = false) {{",
            "  return ros2_compat::to_yaml(message, use_flow_style);", "}", ""]
    return out


def _cpp_type(field_type):
    if field_type.is_primitive:
        element = _CPP_PRIMITIVES[field_type.name]
    else:
        element = f"{field_type.package}::{field_type.kind}::{field_type.name}"
    if not field_type.is_array:
        return element
    if field_type.is_bounded:
        return f"rosidl_runtime_cpp::BoundedVector<{element}, {field_type.array_size}>"
    if field_type.array_size is not None:
        return f"std::array<{element}, {field_type.array_size}>"
    return f"std::vector<{element}>"


def _initializer(field):
    t = field.type
    if field.default is None:
        if t.is_array:
            return "{}" if t.is_fixed_array else ""
        if not t.is_primitive or t.name in idl.STRING_TYPES:
            return ""
        zero = {"bool": False, "float32": 0.0, "float64": 0.0}.get(t.name, 0)
        return " = " + _literal(t.name, zero)
    if not t.is_array:
        return " = " + _literal(t.name, field.default)
    items = ", ".join(_literal(t.name, v) for v in field.default)
    return f"{{{{{items}}}}}" if t.is_fixed_array else f"{{{items}}}"


def _constant(constant):
    cpp = _CPP_PRIMITIVES[constant.type]
    if constant.type in idl.STRING_TYPES:
        return f"inline static const {cpp} {constant.name} = {_literal(constant.type, constant.value)};"
    return f"static constexpr {cpp} {constant.name} = {_literal(constant.type, constant.value)};"


def _literal(type_name, value):
    if type_name == "bool":
        return "true" if value else "false"
    if type_name in ("int64",):
        return "(-9223372036854775807LL - 1)" if value == -2**63 else f"{value}LL"
    if type_name == "uint64":
        return f"{value}ULL"
    if type_name in ("uint32",):
        return f"{value}U"
    if type_name == "int32" and value == -2**31:
        return "(-2147483647 - 1)"
    if type_name in idl.INTEGER_TYPES:
        return str(value)
    if type_name in idl.FLOAT_TYPES:
        cpp = _CPP_PRIMITIVES[type_name]
        if math.isnan(value):
            return f"std::numeric_limits<{cpp}>::quiet_NaN()"
        if math.isinf(value):
            sign = "-" if value < 0 else ""
            return f"{sign}std::numeric_limits<{cpp}>::infinity()"
        text = repr(value)
        return text + "f" if type_name == "float32" else text
    prefix = "u" if type_name == "wstring" else ""
    return prefix + _string_literal(value, type_name == "wstring")


def _string_literal(value, wide):
    escapes = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"}
    out = []
    for char in value:
        if char in escapes:
            out.append(escapes[char])
        elif 32 <= ord(char) < 127 or (wide and ord(char) >= 127):
            out.append(char)
        else:
            out += [f"\\{byte:03o}" for byte in char.encode("utf-8")]
    return '"' + "".join(out) + '"'
