#!/usr/bin/env python3
"""Checks README.md and docs/ against the tree and the built programs.

- Every link and picture points at a file that is there, and every #anchor at a heading of
  that file (anchors made as GitHub makes them: ASCII lowercased, letters of every script
  kept, punctuation dropped, spaces turned into '-', '-1', '-2' after repeated headings).
- Every command shown in a fenced block or an inline code span that names tarveno-cli,
  tarveno or tarveno-module-sim uses only options that the program's --help lists (for
  tarveno-cli, the command's own --help and the global options) and only commands that
  'tarveno-cli --help' lists; a script under scripts/ or bench/ shown with an option must
  be there and mention that option.
- Every text in 「」 is one the tool shows: a string in the sources (src/, tools/,
  packaging/), whole with its %1 filled in, or a piece of one.
- README.md stays within 200 lines.

Usage: check_docs.py [--root DIR] --program NAME=PATH ... ; check_docs.py --self-test
Prints every problem as FILE:LINE: what, and exits 1 when there is any.
"""
import argparse
import html
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import unquote

README_MOST_LINES = 200
PROGRAMS = ("tarveno-cli", "tarveno", "tarveno-module-sim")
# Texts Qt itself shows in Chinese (its own translation), not the tool's sources.
QT_OWN_TEXTS = {"确定"}

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
LINK_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
OPTION = re.compile(r"(?<![\w-])--[A-Za-z][\w-]*")
QUOTED_TEXT = re.compile(r"「([^」]+)」")
SCRIPT = re.compile(r"^(?:\./)?((?:scripts|bench)/[\w.-]+\.sh)$")
SEPARATORS = {"|", "||", "&&", ";", "&"}


def markdown_files(root):
    files = [root / "README.md"] if (root / "README.md").exists() else []
    docs = root / "docs"
    if docs.is_dir():
        files += sorted(p for p in docs.rglob("*.md"))
    return files


def split_lines(text):
    """Yields (line number, line, inside a fenced block) for each line of a markdown text."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        marker = FENCE.match(line)
        if marker and (fence is None or marker.group(1) == fence):
            fence = marker.group(1) if fence is None else None
            continue
        yield number, line, fence is not None


def heading_text(raw):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", raw)  # a link's text stays
    text = re.sub(r"<[^>]+>", "", text)
    return text.replace("`", "").replace("*", "")


def slug(raw):
    kept = []
    for ch in heading_text(raw).strip().lower():
        if ch == " ":
            kept.append("-")
        elif ch == "-" or unicodedata.category(ch)[0] in "LMN" or unicodedata.category(ch) == "Pc":
            kept.append(ch)
    return "".join(kept)


def anchors_of(path, cache):
    if path not in cache:
        seen, anchors = {}, set()
        for _, line, fenced in split_lines(path.read_text(encoding="utf-8")):
            if fenced:
                continue
            for name in HTML_ANCHOR.findall(line):
                anchors.add(name)
            heading = HEADING.match(line)
            if heading:
                base = slug(heading.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                anchors.add(base if count == 0 else f"{base}-{count}")
        cache[path] = anchors
    return cache[path]


def check_link(root, source, target, anchor_cache):
    if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):  # http:, https:, mailto:
        return None
    path_part, _, fragment = target.partition("#")
    path_part, fragment = unquote(path_part), unquote(fragment)
    if path_part:
        base = root if path_part.startswith("/") else source.parent
        path = (base / path_part.lstrip("/")).resolve()
        if root.resolve() not in path.parents and path != root.resolve():
            return f"link to {target}: outside the repository"
        if not path.exists():
            return f"link to {target}: no such file"
    else:
        path = source
    if fragment:
        if path.suffix.lower() != ".md" or path.is_dir():
            return f"link to {target}: an anchor into a file that is no markdown"
        if fragment not in anchors_of(path, anchor_cache):
            return f"link to {target}: no heading '{fragment}' in {path.relative_to(root.resolve())}"
    return None


def tokens_of(command):
    command = re.sub(r"(^|\s)#.*$", "", command)  # a shell comment
    try:
        return shlex.split(command, posix=True)
    except ValueError:
        return command.split()


def commands_in(text):
    """Yields (line number, command line) for fenced lines and inline code spans."""
    pending, first = "", None
    for number, line, fenced in split_lines(text):
        if fenced:
            if first is None:
                first = number
            if line.rstrip().endswith("\\") and not line.rstrip().endswith("\\\\"):
                pending += line.rstrip()[:-1] + " "
                continue
            yield first, pending + line
            pending, first = "", None
        else:
            for span in INLINE_CODE.finditer(line):
                yield number, span.group(2)


class Programs:
    """What each program's --help lists, asked once."""

    def __init__(self, root, paths):
        self.root, self.paths = root, paths
        self.options, self.text, self.commands, self.failures = {}, {}, set(), []
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

        def ask(key, argv):
            try:
                run = subprocess.run(argv, capture_output=True, text=True, timeout=20, env=env)
            except (OSError, subprocess.TimeoutExpired) as error:
                return key, None, f"{' '.join(argv)}: {error}"
            if run.returncode != 0:
                return key, None, f"{' '.join(argv)} exited {run.returncode}: {run.stderr.strip()[:300]}"
            return key, run.stdout + run.stderr, None

        with ThreadPoolExecutor(max_workers=4) as pool:
            first = list(pool.map(lambda item: ask(item[0], [item[1], "--help"]), paths.items()))
            for key, help_text, failure in first:
                self.record(key, help_text, failure)
            cli = paths.get("tarveno-cli")
            if cli and self.options.get("tarveno-cli") is not None:
                self.commands = set(re.findall(r"^  ([a-z][a-z-]*)\s{2,}", self.text["tarveno-cli"], re.M))
                for key, help_text, failure in pool.map(
                        lambda c: ask(("tarveno-cli", c), [cli, c, "--help"]), sorted(self.commands)):
                    self.record(key, help_text, failure)

    def record(self, key, help_text, failure):
        if failure:
            self.failures.append(failure)
            self.options[key] = None
            return
        self.text[key] = help_text
        self.options[key] = set(OPTION.findall(help_text))

    def check(self, tokens):
        """Problems with one command line's use of the programs."""
        problems = []
        index = 0
        while index < len(tokens):
            name = os.path.basename(tokens[index])
            if name.endswith(".exe"):
                name = name[:-4]
            script = SCRIPT.match(tokens[index])
            if name in PROGRAMS and name in self.paths:
                index = self.check_program(name, tokens, index + 1, problems)
            elif script:
                index = self.check_script(script.group(1), tokens, index + 1, problems)
            else:
                index += 1
        return problems

    def arguments(self, tokens, start):
        end = start
        while end < len(tokens):
            token = tokens[end]
            if token in SEPARATORS and not (end + 1 < len(tokens) and tokens[end + 1].startswith("--")):
                break
            if os.path.basename(token).removesuffix(".exe") in PROGRAMS or SCRIPT.match(token):
                break
            end += 1
        return tokens[start:end], end

    def check_program(self, name, tokens, start, problems):
        arguments, end = self.arguments(tokens, start)
        allowed = self.options.get(name)
        if allowed is None:
            return end
        if name == "tarveno-cli":
            command, skip = None, False
            for token in arguments:
                if skip:
                    skip = False
                elif token.startswith("-"):
                    skip = token == "--ports"
                else:
                    command = token
                    break
            if command and re.fullmatch(r"[a-z][a-z-]*", command):
                if command not in self.commands:
                    problems.append(f"'tarveno-cli {command}': no such command in 'tarveno-cli --help'")
                else:
                    own = self.options.get(("tarveno-cli", command)) or set()
                    allowed = allowed | own
                    name = f"tarveno-cli {command}"
        for token in arguments:
            for option in OPTION.findall(token):
                if option not in allowed:
                    problems.append(f"'{name} {option}': not an option its --help lists")
        return end

    def check_script(self, script, tokens, start, problems):
        arguments, end = self.arguments(tokens, start)
        path = self.root / script
        if not path.is_file():
            problems.append(f"'{script}': no such script")
            return end
        text = path.read_text(encoding="utf-8", errors="replace")
        for token in arguments:
            for option in OPTION.findall(token):
                if option not in text:
                    problems.append(f"'{script} {option}': the script never mentions that option")
        return end


def source_texts(root):
    """Every string the tool can show: C++ literals (adjacent ones joined), the form's and
    the packaging's texts."""
    literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
    texts = set()

    def unescape(s):
        return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), s)

    for folder in ("src", "tools"):
        for path in sorted((root / folder).rglob("*")) if (root / folder).is_dir() else []:
            if path.suffix in (".h", ".cpp"):
                code = path.read_text(encoding="utf-8", errors="replace")
                joined, last_end = None, None
                for match in literal.finditer(code):
                    value = unescape(match.group(1))
                    texts.add(value)
                    if joined is not None and code[last_end:match.start()].strip() == "":
                        joined += value
                        texts.add(joined)
                    else:
                        joined = value
                    last_end = match.end()
            elif path.suffix == ".ui":
                for value in re.findall(r"<string[^>]*>(.*?)</string>", path.read_text(encoding="utf-8"), re.S):
                    texts.add(html.unescape(value))
    if (root / "packaging").is_dir():
        for path in (root / "packaging").rglob("*"):
            if path.is_file() and path.suffix in (".desktop", ".nsi", ".xml"):
                texts.update(path.read_text(encoding="utf-8", errors="replace").splitlines())
    return {t for t in texts if re.search(r"[\u4e00-\u9fff]", t)}


def shown_by_tool(quote, texts, patterns):
    if quote in QT_OWN_TEXTS or any(quote in text for text in texts):
        return True
    return any(pattern.fullmatch(quote) for pattern in patterns)


def placeholder_pattern(text):
    # Whatever fills %1 (possibly nothing); spaces that only pad the text are not part of it.
    parts = re.split(r"%\d", text.strip())
    return re.compile(".*?".join(re.escape(part) for part in parts), re.S)


def check(root, program_paths):
    root = root.resolve()
    problems = []
    programs = Programs(root, program_paths)
    problems += [f"(programs): {failure}" for failure in programs.failures]
    texts = source_texts(root)
    patterns = [placeholder_pattern(t) for t in texts if re.search(r"%\d", t)]
    anchor_cache = {}
    for path in markdown_files(root):
        name = path.relative_to(root)
        text = path.read_text(encoding="utf-8")
        if path == root / "README.md" and len(text.splitlines()) > README_MOST_LINES:
            problems.append(f"{name}: {len(text.splitlines())} lines, more than {README_MOST_LINES}")
        for number, line, fenced in split_lines(text):
            if fenced:
                continue
            prose = INLINE_CODE.sub("", line)
            targets = [m.group(1) for m in LINK.finditer(prose)]
            definition = LINK_DEFINITION.match(prose)
            if definition:
                targets.append(definition.group(1))
            for target in targets:
                problem = check_link(root, path, target, anchor_cache)
                if problem:
                    problems.append(f"{name}:{number}: {problem}")
            for quote in QUOTED_TEXT.findall(line):
                if not shown_by_tool(quote, texts, patterns):
                    problems.append(f"{name}:{number}: 「{quote}」 is no text the tool shows")
        for number, command in commands_in(text):
            for problem in programs.check(tokens_of(command)):
                problems.append(f"{name}:{number}: {problem}")
    return problems


def self_test():
    """The checker on a small tree with known faults: it must find exactly those."""
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        (root / "docs").mkdir()
        (root / "scripts").mkdir()
        (root / "src").mkdir()
        (root / "src" / "texts.h").write_text(
            'auto a = QStringLiteral("模块连接成功！");\n'
            'auto b = QStringLiteral("串口 %1 正被其他程序占用");\n'
            'auto c = QStringLiteral("第一段，"\n                         "第二段");\n', encoding="utf-8")
        (root / "scripts" / "run.sh").write_text('[ "$1" = "--no-sim" ]\n', encoding="utf-8")
        fake = root / "fake-cli"
        fake.write_text(
            "#!/bin/sh\n"
            'case "$1" in\n'
            '  read) echo "  --port <P>  the port"; echo "  --count <N>";;\n'
            '  *) echo "Commands:"; echo "  read       Read."; echo "  --ports <map>  which";;\n'
            "esac\n", encoding="utf-8")
        fake.chmod(0o755)
        (root / "README.md").write_text(
            "# Title\n\n"
            "[good](docs/使用说明.md#找到模块第一步) [gone](docs/gone.md)\n"
            "[anchor gone](docs/使用说明.md#没有这一节) ![picture](docs/none.png)\n"
            "[again](#title) [second](docs/使用说明.md#写入-1) [outside](../elsewhere.md)\n"
            "`tarveno-cli read --port COM3 --count 4` `tarveno-cli read --bogus 1`\n"
            "```sh\n[not a link](nowhere.md)\n# Not a heading\n"
            "tarveno-cli --ports COM3=/dev/x read --port COM3 \\\n  --polls 3\n"
            "tarveno-cli frobnicate\nbash scripts/run.sh --no-sim\nbash scripts/run.sh --fast\n"
            "bash scripts/gone.sh\n```\n"
            "「模块连接成功！」「串口 COM3 正被其他程序占用」「第一段，第二段」「确定」「请点击开始」\n",
            encoding="utf-8")
        (root / "docs" / "使用说明.md").write_text(
            "# 使用说明\n\n## 找到模块（第一步）\n\n## 写入\n\n## 写入\n\n[back](../README.md#title)\n"
            "[self](#not-here)\n", encoding="utf-8")
        found = check(root, {"tarveno-cli": str(fake)})
        expected = [
            "README.md:3: link to docs/gone.md: no such file",
            "README.md:4: link to docs/使用说明.md#没有这一节: no heading '没有这一节' in docs/使用说明.md",
            "README.md:4: link to docs/none.png: no such file",
            "README.md:5: link to ../elsewhere.md: outside the repository",
            "README.md:17: 「请点击开始」 is no text the tool shows",
            "README.md:6: 'tarveno-cli read --bogus': not an option its --help lists",
            "README.md:10: 'tarveno-cli read --polls': not an option its --help lists",
            "README.md:12: 'tarveno-cli frobnicate': no such command in 'tarveno-cli --help'",
            "README.md:14: 'scripts/run.sh --fast': the script never mentions that option",
            "README.md:15: 'scripts/gone.sh': no such script",
            "docs/使用说明.md:10: link to #not-here: no heading 'not-here' in docs/使用说明.md",
        ]
        if sorted(found) != sorted(expected):
            print("check_docs self-test: found", *found, "expected", *expected, sep="\n  ")
            return 1
        print(f"check_docs self-test: the {len(expected)} planted faults found, nothing else")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    paths = dict(item.split("=", 1) for item in args.program)
    unknown = set(paths) - set(PROGRAMS)
    if unknown or not paths:
        parser.error(f"--program NAME=PATH with NAME one of {', '.join(PROGRAMS)}")
    problems = check(args.root, paths)
    for problem in problems:
        print(problem)
    files = len(markdown_files(args.root.resolve()))
    print(f"check_docs: {files} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
