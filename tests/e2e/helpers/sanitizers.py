"""Settings for a program built with AddressSanitizer and UndefinedBehaviorSanitizer, and the
reports it leaves in its output. A program built without them ignores the settings.

The two runtimes are separate libraries with this compiler, and only AddressSanitizer's takes a
report file from its settings, so the reports are looked for where both write them: the output.
"""

import os
import re

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# The same suppressions as the unit tests under the sanitizers: only what the engine brings.
UBSAN_SUPPRESSIONS = os.path.join(REPO, "native", "tests", "ubsan.supp")
OPTIONS = {
    # The engine keeps allocations until the process ends, which leak checking would report as
    # ours at every exit.
    "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1",
    "UBSAN_OPTIONS": f"print_stacktrace=1:halt_on_error=1:suppressions={UBSAN_SUPPRESSIONS}",
}
# The first line of a report: "==12==ERROR: AddressSanitizer: heap-use-after-free on ...",
# "file.cc:199:28: runtime error: member call on ...".
_REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|\S+:\d+:\d+: runtime error: )", re.M)


def reports(log_dir):
    """The reports in the output of every program whose log lies in that folder, from each first
    line to the end of its log."""
    found = []
    for name in sorted(os.listdir(log_dir)):
        with open(os.path.join(log_dir, name), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        first = _REPORT.search(text)
        if first:
            found.append(f"{name}:\n{text[first.start():]}")
    return found
