#!/usr/bin/env python3
"""Generates the C++ headers of one interface package.

  rosidl_gen.py --package NAME --output-dir DIR [--list-outputs] FILE...

FILE are .msg, .srv and .action definitions. With --list-outputs the header paths are
printed, one a line, and nothing is written.
"""

import argparse
import os
import sys

import cpp_emitter
import idl_parser


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)

    outputs = []
    for path in args.files:
        if args.list_outputs:
            name, extension = os.path.splitext(os.path.basename(path))
            kind = {".msg": "msg", ".srv": "srv", ".action": "action"}.get(extension)
            if kind is None:
                raise idl_parser.DefinitionError(f"{path}: unknown kind of definition")
            outputs.append(f"{args.package}/{kind}/{cpp_emitter.snake_case(name)}.hpp")
            continue
        definition = idl_parser.parse_file(path, args.package)
        relative = cpp_emitter.header_path(definition)
        source = f"{args.package}/{os.path.basename(os.path.dirname(path))}/" \
                 f"{os.path.basename(path)}"
        _write(os.path.join(args.output_dir, relative), cpp_emitter.emit(definition, source))
        outputs.append(relative)
    if args.list_outputs:
        print("\n".join(os.path.join(args.output_dir, o) for o in outputs))
    return 0


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except idl_parser.DefinitionError as error:
        print(f"rosidl_gen: {error}", file=sys.stderr)
        sys.exit(1)
