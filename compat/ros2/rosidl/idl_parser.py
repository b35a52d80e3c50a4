"""Reads .msg, .srv and .action definitions into plain data classes."""

import dataclasses
import os
import re
from typing import List, Optional

PRIMITIVE_TYPES = {
    "bool", "byte", "char", "int8", "uint8", "int16", "uint16", "int32", "uint32",
    "int64", "uint64", "float32", "float64", "string", "wstring",
}
INTEGER_TYPES = {"byte", "char", "int8", "uint8", "int16", "uint16", "int32", "uint32",
                 "int64", "uint64"}
FLOAT_TYPES = {"float32", "float64"}
STRING_TYPES = {"string", "wstring"}

_FIELD_NAME = re.compile(r"^[a-z][a-z0-9_]*$")
_CONSTANT_NAME = re.compile(r"^[A-Z][A-Z0-9_]*$")
_TYPE = re.compile(
    r"^(?P<base>[A-Za-z][A-Za-z0-9_]*(/[A-Za-z][A-Za-z0-9_]*)?)"
    r"(<=(?P<string_bound>\d+))?"
    r"(\[(?P<array>(<=)?\d*)\])?$")


class DefinitionError(Exception):
    """A definition file that does not follow the interface syntax."""


@dataclasses.dataclass
class FieldType:
    package: Optional[str]  # None for primitive types
    name: str  # primitive name, or the message name
    string_bound: Optional[int] = None
    is_array: bool = False
    array_size: Optional[int] = None  # fixed size, or the upper bound
    is_bounded: bool = False  # T[<=N]
    kind: str = "msg"  # "action" for the protocol types generated beside an action

    @property
    def is_primitive(self):
        return self.package is None

    @property
    def is_fixed_array(self):
        return self.is_array and not self.is_bounded and self.array_size is not None


@dataclasses.dataclass
class Field:
    type: FieldType
    name: str
    default: Optional[object] = None  # Python value, a list for arrays


@dataclasses.dataclass
class Constant:
    type: str
    name: str
    value: object


@dataclasses.dataclass
class Message:
    package: str
    name: str
    fields: List[Field]
    constants: List[Constant]


@dataclasses.dataclass
class Service:
    package: str
    name: str
    request: Message
    response: Message


@dataclasses.dataclass
class Action:
    package: str
    name: str
    goal: Message
    result: Message
    feedback: Message


def parse_file(path, package):
    """Parses one definition file; the kind follows from its extension."""
    name, extension = os.path.splitext(os.path.basename(path))
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    try:
        sections = _split_sections(text)
        if extension == ".msg":
            _expect_sections(sections, 1)
            return _parse_message(sections[0], package, name)
        if extension == ".srv":
            _expect_sections(sections, 2)
            return Service(package, name,
                           _parse_message(sections[0], package, name + "_Request"),
                           _parse_message(sections[1], package, name + "_Response"))
        if extension == ".action":
            _expect_sections(sections, 3)
            return Action(package, name,
                          _parse_message(sections[0], package, name + "_Goal"),
                          _parse_message(sections[1], package, name + "_Result"),
                          _parse_message(sections[2], package, name + "_Feedback"))
    except DefinitionError as error:
        raise DefinitionError(f"{path}: {error}") from None
    raise DefinitionError(f"{path}: unknown kind of definition '{extension}'")


def _expect_sections(sections, count):
    if len(sections) != count:
        raise DefinitionError(f"expected {count} section(s) separated by '---', "
                              f"found {len(sections)}")


def _split_sections(text):
    sections = [[]]
    for number, line in enumerate(text.splitlines(), start=1):
        if line.strip() == "---":
            sections.append([])
        else:
            sections[-1].append((number, line))
    return sections


def _parse_message(lines, package, name):
    fields, constants = [], []
    for number, line in lines:
        try:
            _parse_line(line, package, fields, constants)
        except DefinitionError as error:
            raise DefinitionError(f"line {number}: {error}") from None
    names = [f.name for f in fields] + [c.name for c in constants]
    duplicates = {n for n in names if names.count(n) > 1}
    if duplicates:
        raise DefinitionError(f"duplicate name(s) {sorted(duplicates)} in {name}")
    return Message(package, name, fields, constants)


def _parse_line(line, package, fields, constants):
    stripped = line.strip()
    if not stripped or stripped.startswith("#"):
        return
    parts = stripped.split(None, 1)
    if len(parts) < 2:
        raise DefinitionError(f"expected a type and a name: '{stripped}'")
    type_text, rest = parts
    field_type = _parse_type(type_text, package)
    constant = re.match(r"^([A-Za-z][A-Za-z0-9_]*)\s*=\s*(.*)$", rest)
    if constant:
        _add_constant(field_type, constant.group(1), constant.group(2), constants)
        return
    name_and_default = rest.split(None, 1)
    name = name_and_default[0]
    if not _FIELD_NAME.match(name) or "__" in name or name.endswith("_"):
        raise DefinitionError(f"invalid field name '{name}'")
    default = None
    if len(name_and_default) > 1:
        default_text = _strip_comment(name_and_default[1], field_type)
        if default_text:
            default = _parse_default(field_type, default_text)
    fields.append(Field(field_type, name, default))


def _add_constant(field_type, name, value_text, constants):
    if not field_type.is_primitive or field_type.is_array:
        raise DefinitionError(f"constant '{name}' must have a primitive type")
    if not _CONSTANT_NAME.match(name):
        raise DefinitionError(f"invalid constant name '{name}'")
    value_text = _strip_comment(value_text, field_type)
    if not value_text:
        raise DefinitionError(f"constant '{name}' has no value")
    constants.append(Constant(field_type.name, name, _parse_scalar(field_type, value_text)))


def _parse_type(text, package):
    match = _TYPE.match(text)
    if not match:
        raise DefinitionError(f"invalid type '{text}'")
    base = match.group("base")
    string_bound = match.group("string_bound")
    if "/" in base:
        type_package, type_name = base.split("/")
    elif base in PRIMITIVE_TYPES:
        type_package, type_name = None, base
    else:
        type_package, type_name = package, base
    if string_bound is not None and type_name not in STRING_TYPES:
        raise DefinitionError(f"only strings take an upper bound: '{text}'")
    if type_package is not None and not type_name[0].isupper():
        raise DefinitionError(f"unknown type '{text}'")
    result = FieldType(type_package, type_name,
                       int(string_bound) if string_bound is not None else None)
    array = match.group("array")
    if array is not None:
        result.is_array = True
        if array.startswith("<="):
            result.is_bounded = True
            result.array_size = int(array[2:])
        elif array:
            result.array_size = int(array)
    return result


def _strip_comment(text, field_type):
    """Removes a trailing comment, keeping '#' inside a quoted string value."""
    text = text.strip()
    if field_type.name in STRING_TYPES and text[:1] in ("'", '"'):
        end = _closing_quote(text, 0)
        return text[:end + 1] + _strip_comment(text[end + 1:], FieldType(None, "int8"))
    if field_type.name in STRING_TYPES and field_type.is_array:
        position = 0
        while position < len(text):
            if text[position] in ("'", '"'):
                position = _closing_quote(text, position)
            elif text[position] == "#":
                return text[:position].strip()
            position += 1
        return text
    return text.split("#", 1)[0].strip()


def _closing_quote(text, start):
    quote = text[start]
    position = start + 1
    while position < len(text):
        if text[position] == "\\":
            position += 2
            continue
        if text[position] == quote:
            return position
        position += 1
    raise DefinitionError(f"unterminated string {text}")


def _parse_default(field_type, text):
    if not field_type.is_primitive:
        raise DefinitionError("only primitive fields take a default value")
    if not field_type.is_array:
        return _parse_scalar(field_type, text)
    if not (text.startswith("[") and text.endswith("]")):
        raise DefinitionError(f"an array default needs brackets: '{text}'")
    items = _split_array_items(text[1:-1])
    values = [_parse_scalar(field_type, item) for item in items]
    if field_type.array_size is not None:
        if field_type.is_bounded and len(values) > field_type.array_size:
            raise DefinitionError(f"default exceeds the bound {field_type.array_size}")
        if not field_type.is_bounded and len(values) != field_type.array_size:
            raise DefinitionError(f"default needs {field_type.array_size} values")
    return values


def _split_array_items(text):
    items, current, position = [], "", 0
    while position < len(text):
        char = text[position]
        if char in ("'", '"'):
            end = _closing_quote(text, position)
            current += text[position:end + 1]
            position = end + 1
            continue
        if char == ",":
            items.append(current.strip())
            current = ""
        else:
            current += char
        position += 1
    if current.strip() or items:
        items.append(current.strip())
    return items


_INTEGER_RANGES = {
    "byte": (0, 255), "char": (0, 255), "int8": (-128, 127), "uint8": (0, 255),
    "int16": (-2**15, 2**15 - 1), "uint16": (0, 2**16 - 1),
    "int32": (-2**31, 2**31 - 1), "uint32": (0, 2**32 - 1),
    "int64": (-2**63, 2**63 - 1), "uint64": (0, 2**64 - 1),
}


def _parse_scalar(field_type, text):
    name = field_type.name
    if name == "bool":
        lowered = text.lower()
        if lowered in ("true", "1"):
            return True
        if lowered in ("false", "0"):
            return False
        raise DefinitionError(f"invalid bool value '{text}'")
    if name in INTEGER_TYPES:
        try:
            value = int(text, 0)
        except ValueError:
            raise DefinitionError(f"invalid {name} value '{text}'") from None
        low, high = _INTEGER_RANGES[name]
        if not low <= value <= high:
            raise DefinitionError(f"value {value} out of the range of {name}")
        return value
    if name in FLOAT_TYPES:
        try:
            return float(text)
        except ValueError:
            raise DefinitionError(f"invalid {name} value '{text}'") from None
    value = _unquote(text)
    if field_type.string_bound is not None and len(value) > field_type.string_bound:
        raise DefinitionError(f"string '{value}' exceeds the bound {field_type.string_bound}")
    return value


def _unquote(text):
    if len(text) >= 2 and text[0] in ("'", '"') and text[-1] == text[0]:
        body, result, position = text[1:-1], "", 0
        while position < len(body):
            if body[position] == "\\" and position + 1 < len(body):
                escaped = body[position + 1]
                result += {"n": "\n", "t": "\t"}.get(escaped, escaped)
                position += 2
            else:
                result += body[position]
                position += 1
        return result
    return text
