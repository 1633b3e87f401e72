#!/usr/bin/env python3
"""A parse-level check of the Windows package's PowerShell scripts, for machines
without PowerShell: it tokenizes each script (comments, block comments, the
quoting rules of single- and double-quoted strings and here-strings) and fails
on an unterminated string or comment, unbalanced brackets, a character outside
ASCII (Windows PowerShell reads a file without a BOM in the ANSI code page), a
variable that is read but never set (an error under Set-StrictMode), a command
that is neither a cmdlet of Windows PowerShell 5.1 nor a function of the
script, or a parameter that command does not have. It also checks each
script's own parameters against its help (a .PARAMETER section for each, and
none for a parameter it lacks) and against the documents that show it run: its
help's examples, the README.txt beside it and every other FILE given that is not
a script (a "-Name" after "<script>.ps1" on a line must be a parameter of the
script). Usage: check-powershell.py FILE..."""
import os
import re
import sys

# The cmdlets the scripts may call, with the parameters each takes (those of
# Windows PowerShell 5.1, and the common parameters).
COMMON = {"ErrorAction", "WarningAction", "Verbose", "Debug", "ErrorVariable", "OutVariable"}
CMDLETS = {
    "Copy-Item": {"Path", "LiteralPath", "Destination", "Force", "Recurse"},
    "Disable-ScheduledTask": {"TaskName", "TaskPath"},
    "Enable-ScheduledTask": {"TaskName", "TaskPath"},
    "ForEach-Object": set(),
    "Get-Acl": {"Path", "LiteralPath"},
    "Get-ChildItem": {"Path", "LiteralPath", "Force", "Recurse", "File", "Filter"},
    "Get-Content": {"Path", "LiteralPath", "Raw", "Encoding"},
    "Get-Credential": {"UserName", "Message"},
    "Get-Date": set(),
    "Get-ScheduledTask": {"TaskName", "TaskPath"},
    "Join-Path": {"Path", "ChildPath"},
    "Move-Item": {"Path", "LiteralPath", "Destination", "Force"},
    "New-Item": {"ItemType", "Force", "Path"},
    "New-Object": {"TypeName", "ArgumentList", "ComObject"},
    "Out-Null": set(),
    "Register-ScheduledTask": {"TaskName", "TaskPath", "Xml", "User", "Password", "Force"},
    "Remove-Item": {"Path", "LiteralPath", "Recurse", "Force"},
    "Resolve-Path": {"Path", "LiteralPath"},
    "Select-Object": {"Unique", "First", "ExpandProperty"},
    "Set-Acl": {"Path", "LiteralPath", "AclObject"},
    "Set-StrictMode": {"Version"},
    "Split-Path": {"Parent", "Path"},
    "Start-Sleep": {"Seconds", "Milliseconds"},
    "Stop-ScheduledTask": {"TaskName", "TaskPath"},
    "Test-Path": {"Path", "LiteralPath", "PathType"},
    "Unregister-ScheduledTask": {"TaskName", "TaskPath", "Confirm"},
    "Where-Object": set(),
    "Write-Host": set(),
    "Write-Warning": set(),
}
AUTOMATIC = {"true", "false", "null", "_", "MyInvocation", "ErrorActionPreference", "env",
             "PSScriptRoot", "args"}


class Failure(Exception):
    pass


def tokens(text):
    """Yields (kind, value, line) with kind in word, var, bracket, string, other;
    fails on an unterminated string or comment."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t":
            i += 1
        elif text.startswith("<#", i):
            end = text.find("#>", i + 2)
            if end < 0:
                raise Failure(f"line {line}: block comment never closed")
            line += text.count("\n", i, end)
            i = end + 2
        elif c == "#":
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("@'", i) or text.startswith('@"', i):
            quote = text[i + 1]
            end = text.find("\n" + quote + "@", i + 2)
            if end < 0:
                raise Failure(f"line {line}: here-string never closed")
            body = text[i + 2:end]
            yield "string", body, line
            line += text.count("\n", i, end + 3)
            i = end + 3
        elif c == "'":
            j = i + 1
            while True:
                if j >= n:
                    raise Failure(f"line {line}: string never closed")
                if text[j] == "'":
                    if text.startswith("''", j):
                        j += 2
                        continue
                    break
                j += 1
            yield "string", text[i + 1:j], line
            line += text.count("\n", i, j)
            i = j + 1
        elif c == '"':
            j = i + 1
            depth = 0
            while True:
                if j >= n:
                    raise Failure(f"line {line}: string never closed")
                if text[j] == "`":
                    j += 2
                    continue
                if text.startswith("$(", j):
                    depth += 1
                elif text[j] == ")" and depth:
                    depth -= 1
                elif text[j] == '"' and not depth:
                    break
                j += 1
            body = text[i + 1:j]
            yield "string", body, line
            # Variables inside a double-quoted string are read too.
            for name in re.findall(r"\$([A-Za-z_][A-Za-z0-9_]*)", body):
                yield "var", name, line
            line += text.count("\n", i, j)
            i = j + 1
        elif c == "$":
            m = re.match(r"\$(?:env:)?([A-Za-z_][A-Za-z0-9_]*)", text[i:])
            if m:
                name = "env" if text.startswith("$env:", i) else m.group(1)
                yield "var", name, line
                i += m.end()
            else:
                yield "other", c, line
                i += 1
        elif c in "()[]{}":
            yield "bracket", c, line
            i += 1
        elif c == "`" and i + 1 < n:
            if text[i + 1] == "\n":
                line += 1
            i += 2
        elif c.isalpha() or c == "-":
            m = re.match(r"-?[A-Za-z][A-Za-z0-9_.:-]*", text[i:])
            yield "word", m.group(0), line
            i += m.end()
        else:
            yield "other", c, line
            i += 1


def check(path):
    raw = open(path, "rb").read()
    bad = [b for b in raw if b > 127]
    if bad:
        raise Failure("holds a character outside ASCII")
    text = raw.decode("ascii").replace("\r\n", "\n")
    toks = list(tokens(text))
    pairs = {")": "(", "]": "[", "}": "{"}
    stack = []
    for kind, value, line in toks:
        if kind != "bracket":
            continue
        if value in "([{":
            stack.append((value, line))
        elif not stack or stack.pop()[0] != pairs[value]:
            raise Failure(f"line {line}: {value} closes nothing")
    if stack:
        raise Failure(f"line {stack[-1][1]}: {stack[-1][0]} never closed")

    words = [t for t in toks if t[0] != "string"]
    # Variables set: assignments, foreach variables, parameters (param blocks
    # and function parameter lists: a [type] before the variable).
    assigned = set(AUTOMATIC)
    functions = set()
    for k, (kind, value, line) in enumerate(words):
        if kind == "var":
            nxt = words[k + 1] if k + 1 < len(words) else None
            prev = words[k - 1] if k else None
            if nxt and nxt[0] == "other" and nxt[1] == "=" and not (
                    k + 2 < len(words) and words[k + 2][1] == "="):
                assigned.add(value)
            if prev and prev[1] == "]":
                assigned.add(value)
            if prev and prev[1] == "(" and k >= 2 and words[k - 2][1] == "foreach":
                assigned.add(value)
        if kind == "word" and value == "function" and k + 1 < len(words):
            functions.add(words[k + 1][1])
    for kind, value, line in toks:
        if kind == "var" and value not in assigned:
            raise Failure(f"line {line}: ${value} is read but never set")

    # Commands: a Verb-Noun word at the start of a pipeline element, and the
    # parameters that follow it up to the end of the element.
    current = None
    for k, (kind, value, line) in enumerate(words):
        if kind == "word" and re.fullmatch(r"[A-Z][a-z]+-[A-Z][A-Za-z]+", value):
            if k and words[k - 1][1] == "function":
                current = None
                continue
            if value not in CMDLETS and value not in functions:
                raise Failure(f"line {line}: {value} is no cmdlet of Windows PowerShell 5.1 "
                              "the scripts know, nor a function of the script")
            current = value if value in CMDLETS else None
        elif kind == "word" and value.startswith("-") and current and len(value) > 1 and \
                value[1].isupper():
            param = value[1:].split(":")[0]
            if param not in CMDLETS[current] | COMMON:
                raise Failure(f"line {line}: {current} has no parameter -{param}")
        elif kind == "bracket" or value in ("|", ";") or (kind == "other" and value == "\n"):
            if value in ("|", ";", "{", "}", "(", ")"):
                current = None
    if "Set-StrictMode" not in text or "$ErrorActionPreference = 'Stop'" not in text:
        raise Failure("does not set Set-StrictMode and $ErrorActionPreference = 'Stop'")
    block = re.search(r"^\[CmdletBinding\(\)\]\s*\nparam\((.*?)^\)", text, re.M | re.S)
    if not block:
        raise Failure("has no [CmdletBinding()] param( block")
    return text, set(re.findall(r"\]\s*\$([A-Za-z_][A-Za-z0-9_]*)", block.group(1)))


def check_help(text, params):
    """Each parameter has a .PARAMETER section of the help, and each section
    names a parameter."""
    help_block = re.match(r"\s*<#(.*?)#>", text, re.S)
    documented = set(re.findall(r"^\.PARAMETER\s+(\S+)", help_block.group(1) if help_block else "",
                                re.M))
    for name in sorted(documented - params):
        raise Failure(f"the help describes -{name}, which is no parameter")
    for name in sorted(params - documented):
        raise Failure(f"the help does not describe -{name}")
    return help_block.group(1)


def check_invocations(script, params, doc_name, doc):
    """Every "-Name" after the script's name on a line of a document, up to a
    quote, a pipe or a semicolon, is one of its parameters."""
    name = re.escape(os.path.basename(script))
    for number, line in enumerate(doc.splitlines(), 1):
        for m in re.finditer(r"(?<![A-Za-z0-9_-])" + name + r"\b([^`\"'|;(]*)", line):
            for used in re.findall(r"(?<![A-Za-z0-9_])-([A-Z][A-Za-z]*)", m.group(1)):
                if used not in params:
                    raise Failure(f"{doc_name} line {number} runs it with -{used}, "
                                  "which is no parameter")


def main():
    failed = False
    scripts = [p for p in sys.argv[1:] if p.endswith(".ps1")]
    docs = [p for p in sys.argv[1:] if not p.endswith(".ps1")]
    for path in scripts:
        try:
            text, params = check(path)
            check_invocations(path, params, "its help", check_help(text, params))
            beside = os.path.join(os.path.dirname(path), "README.txt")
            for doc in ([beside] if os.path.exists(beside) else []) + docs:
                check_invocations(path, params, doc, open(doc, encoding="utf-8").read())
        except Failure as e:
            print(f"{path}: {e}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
