#!/usr/bin/env python3
"""End-to-end tests of the page for keyboard and screen-reader users and of its dark mode:
the real program under Xvfb, driven through WebKitWebDriver with real key presses, with the
web engine's own accessible names and, for the native pop-up of a list, the X screen.

  xvfb-run -a dbus-run-session -- a11y_e2e.py --app build/src-velto/kalmir \\
      --helper build/src-velto/kalmir_e2e_helper --sim build/kalmird-sim/kalmird-sim \\
      --artifacts build/artifacts CASE
The update_dialog case serves a release as settings_e2e.py does (same --update-key, same
fixed ports: run it isolated). Standard library only; the shared pieces come from
shell_e2e.py, vpn_e2e.py and settings_e2e.py.
"""
import base64
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as e2e  # noqa: E402
import settings_e2e as pages  # noqa: E402
import vpn_e2e as vpn  # noqa: E402
from shell_e2e import expect, wait_for  # noqa: E402

TAB, ENTER, ESCAPE, SPACE = "\ue004", "\ue007", "\ue00c", " "
LOCALES = (("en_US", "en"), ("de_DE", "de"))
CODE = "482915736021"  # a login-code account of the development service

# Every control the page draws, as the web engine sees it; `marker` numbers them for lookup.
CONTROLS = """
    document.querySelectorAll('[data-a11y-probe]').forEach(el => el.removeAttribute('data-a11y-probe'));
    const sel = 'button, select, input, a[href], [role=button], [role=switch], [role=tab]';
    const shown = [...document.querySelectorAll(sel)].filter(el =>
        el.getClientRects().length > 0 && !el.closest('[inert], [aria-hidden=true]'));
    shown.forEach((el, i) => el.setAttribute('data-a11y-probe', String(i)));
    return shown.map(el => el.outerHTML.slice(0, 160));"""

ACTIVE = """
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    const dialog = a.closest('[role=dialog]');
    return {tag: a.tagName, role: a.getAttribute('role'), testid: a.dataset.testid || null,
            label: a.getAttribute('aria-label'), text: a.textContent.trim().slice(0, 40), inDialog: !!dialog,
            inSwitch: !!a.closest('[data-testid=vpn-switch]'), outline: getComputedStyle(a).outlineStyle};"""


# Whether the focus is on the last control of its dialog, in the page's own Tab order.
AT_LAST = """
    const a = document.activeElement;
    const dialog = a && a.closest('[role=dialog]');
    if (!dialog) return false;
    const items = [...dialog.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]), [tabindex]')]
        .filter(el => el.tabIndex >= 0 && el.getClientRects().length > 0);
    return items[items.length - 1] === a;"""

# What lies below the open dialog and can still take the focus, or scroll (and draw a bar).
BELOW = """
    const layer = document.querySelector('[role=dialog]').closest('[data-modal-layer]');
    const shown = sel => [...document.querySelectorAll(sel)].filter(el =>
        !layer.contains(el) && el.getClientRects().length > 0);
    return {focusable: shown('a[href], button, input, select, [tabindex]')
                .filter(el => el.tabIndex >= 0 && !el.closest('[inert]')).map(el => el.outerHTML.slice(0, 120)),
            scrolling: shown('[data-scroll]').filter(el => getComputedStyle(el).overflowY !== 'hidden')
                .map(el => el.outerHTML.slice(0, 120))};"""


press = e2e.press


def active(d):
    return d.script(ACTIVE)


def tab_to(d, what, found, limit=40):
    for _ in range(limit):
        press(d, TAB)
        a = active(d)
        if a and found(a):
            return a
    raise AssertionError(f"Tab did not reach {what} in {limit} presses (last: {active(d)!r})")


def shift_tab_from_first(e, d, what, first_label, shot_name):
    """Tab to the dialog's first control; Shift+Tab from there wraps to its last and stays
    inside, and nothing below can take the focus or draws a scroll bar."""
    tab_to(d, f"the first control of {what}", lambda a: a["inDialog"] and a["label"] == first_label)
    press(d, TAB, shift=True)
    a = active(d)
    expect(a and a["inDialog"] and d.script(AT_LAST), f"{what}: Shift+Tab on the first control went to {a!r}")
    for n in range(4):
        press(d, TAB, shift=True)
        a = active(d)
        expect(a and a["inDialog"], f"{what}: Shift+Tab {n + 2} left it for {a!r}")
    below = d.script(BELOW)
    expect(below == {"focusable": [], "scrolling": []}, f"{what}: below it {below!r}")
    shot(e, d, shot_name)


def label_of(d, css, tries=10):
    """The name and role the web engine gives an element. It answers an error while its
    accessibility tree is being rebuilt after a change; then it is asked again."""
    for n in range(tries):
        try:
            el = vpn.element(d, css)
            return d.cmd("GET", f"/element/{el}/computedlabel"), d.cmd("GET", f"/element/{el}/computedrole")
        except AssertionError as err:
            if "unknown error" not in str(err) or n == tries - 1:
                raise
            time.sleep(0.3)


def shot(e, d, name):
    time.sleep(0.5)
    os.makedirs(e.opts.artifacts, exist_ok=True)
    with open(os.path.join(e.opts.artifacts, f"a11y-{name}.png"), "wb") as f:
        f.write(base64.b64decode(d.cmd("GET", "/screenshot")))


def load(d, theme, locale):
    d.script("localStorage.setItem('theme.preference', arguments[0]);"
             " localStorage.setItem('app.locale', arguments[1]); return true", theme, locale)
    d.cmd("POST", "/refresh", {})
    wait_for("the tabs", lambda: d.script("return document.querySelectorAll('[role=tab]').length === 3"), timeout=40)
    wait_for("the fonts", lambda: d.script("return document.fonts.status === 'loaded'"))


def open_tab(d, label):
    vpn.open_tab(d, label)
    time.sleep(0.4)


# The nearest declared language of the first shown element holding exactly this text (or
# carrying it as its label): what a screen reader speaks it by. "missing" when none shows it.
LANG_OF = """
    const want = arguments[0];
    const shown = el => el.getClientRects().length > 0 && !el.closest('[inert], [aria-hidden=true]');
    const langOf = el => { const h = el.closest('[lang]'); return h ? h.getAttribute('lang') : null; };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
        if (n.textContent.trim() === want && shown(n.parentElement)) return langOf(n.parentElement);
    const labelled = [...document.querySelectorAll('[aria-label]')]
        .find(el => el.getAttribute('aria-label') === want && shown(el));
    return labelled ? langOf(labelled) : 'missing';"""


def lang_of(d, text):
    return d.script(LANG_OF, text)


# The system's Python, which has the AT-SPI bindings; the suite's own interpreter may not.
ATSPI_PYTHON = "/usr/bin/python3"
ATSPI_LOCALE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_locale.py")


def atspi_locales(e, *texts):
    """The locale AT-SPI gives the innermost object holding each text, once all are found
    (the web engine builds its tree a moment after a change)."""
    def ask():
        r = subprocess.run([ATSPI_PYTHON, ATSPI_LOCALE, "kalmir", *texts], env=e.env, capture_output=True,
                           text=True, timeout=60)
        expect(r.returncode == 0, f"atspi_locale.py failed (python3-gi and gir1.2-atspi-2.0 installed?): {r.stderr}")
        got = json.loads(r.stdout)
        return got if all(got.values()) else None
    return wait_for(f"AT-SPI objects holding {texts!r}", ask, timeout=20)


# ---- the native pop-up of a list, seen on the X screen --------------------------------------

def window_origin(e):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", e2e.TITLE, "getwindowgeometry"],
                         env=e.env, capture_output=True, text=True, timeout=30).stdout
    found = re.findall(r"Position: (-?\d+),(-?\d+).*?\n\s*Geometry: (\d+)x(\d+)", out)
    wide = [tuple(map(int, f)) for f in found if int(f[2]) >= 400]
    expect(wide, f"no program window on the screen: {out!r}")
    return wide[0]


def mean_colour(png, x, y, w, h):
    out = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-scale", "1x1!",
                          "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    return [int(v) for v in out.split()]


def open_list_on_screen(e, d, name):
    """Presses the country list with the X pointer, saves the screen with its pop-up open and
    gives the mean colour of the pop-up's rows."""
    r = d.script("""const r = document.querySelector('[data-testid=location-country]').getBoundingClientRect();
                    return [r.left, r.top, r.width, r.height];""")
    wx, wy, ww, wh = window_origin(e)
    cx, cy = wx + int(r[0] + r[2] / 2), wy + int(r[1] + r[3] / 2)
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], env=e.env, check=True, timeout=30)
    time.sleep(1.2)
    os.makedirs(e.opts.artifacts, exist_ok=True)
    screen = os.path.join(e.tmp, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=e.env, check=True, timeout=30)
    subprocess.run(["convert", screen, "-crop", f"{ww}x{wh}+{wx}+{wy}", "+repage",
                    os.path.join(e.opts.artifacts, f"a11y-{name}.png")], check=True, timeout=30)
    # The rows open below the list, as wide as it.
    colour = mean_colour(screen, wx + int(r[0]) + 8, wy + int(r[1] + r[3]) + 6, int(r[2]) - 16, 60)
    ring = d.script("return getComputedStyle(document.querySelector('[data-testid=location-country]')).outlineStyle")
    subprocess.run(["xdotool", "key", "Escape"], env=e.env, check=True, timeout=30)
    time.sleep(0.4)
    return colour, ring


# ---- cases ---------------------------------------------------------------------------------

def case_keyboard(e):
    """Tab reaches the switch with a ring, a press leaves none; the theme and language sheets
    keep Tab and Shift+Tab, leave nothing below them to focus or scroll, and close on Escape,
    giving the focus back; the diagnostic data box works by keyboard; the document's language
    follows the page's; Escape closes the add-e-mail screen; the lists' pop-ups follow the
    theme. Screenshots in light and dark, English and German, and of the About page."""
    w = vpn.World(e)
    try:
        d = e.start()
        load(d, "light", "en_US")
        open_tab(d, "Account")
        field = wait_for("the sign-in field", lambda: d.script(
            "return !!document.querySelector(\"[aria-label='Email or login code']\")") and
            vpn.element(d, "[aria-label='Email or login code']"))
        d.cmd("POST", f"/element/{field}/value", {"text": CODE})
        wait_for("the code account", lambda: vpn.text_shown(d, "Add Email & Password"), timeout=30)

        # An open sheet keeps Tab and gives the focus back on Escape. This comes before any
        # native pop-up: after one, the driver's Enter no longer reaches the page (a real one does).
        open_tab(d, "Settings")
        for name in ("theme", "language"):
            row = tab_to(d, f"the {name} row", lambda a, n=name: a["testid"] == f"settings-{n}")
            press(d, ENTER)
            wait_for(f"the {name} sheet", lambda: d.script("return !!document.querySelector('[role=dialog]')"))
            time.sleep(0.3)
            for n in range(8):
                press(d, TAB)
                a = active(d)
                expect(a and a["inDialog"], f"Tab {n + 1} left the open {name} sheet for {a!r}")
            shift_tab_from_first(e, d, f"the {name} sheet", "Close modal", f"sheet-{name}-shift-tab-light-en")
            press(d, ESCAPE)
            wait_for("Escape to close the sheet", lambda: d.script("return !document.querySelector('[role=dialog]')"))
            a = active(d)
            expect(a and a["testid"] == row["testid"], f"the focus went to {a!r}, not back to the {name} row")

        # The diagnostic data box: reached by Tab with a ring, scrolled by the arrows, copied on Enter.
        tab_to(d, "the diagnostics row", lambda a: a["testid"] == "settings-diagnostics")
        press(d, ENTER)
        # The screen's code loads when first opened; Tab presses sent before it shows would
        # only go round the tab bar.
        wait_for("the diagnostics screen", lambda: d.script(
            "return !!document.querySelector('[data-testid=diagnostic-data]')"))
        a = tab_to(d, "the diagnostic data box", lambda a: a["testid"] == "diagnostic-data")
        expect(a["outline"] == "solid", f"no ring on the diagnostic data box: {a!r}")
        data = "document.querySelector('[data-testid=diagnostic-data]')"
        wait_for("the diagnostic data", lambda: d.script(f"return {data}.scrollHeight > {data}.clientHeight"))
        press(d, "\ue015", "\ue015", "\ue015")  # arrow down
        wait_for("the arrows to scroll the diagnostic data box", lambda: d.script(f"return {data}.scrollTop > 0"),
                 timeout=3)
        press(d, ENTER)
        wait_for("the copy's toast", lambda: "Data copied to clipboard" in vpn.toasts(d))
        press(d, ESCAPE)
        wait_for("Escape to leave diagnostics", lambda: d.script("return !document.querySelector('[data-testid=diagnostic-data]')"))

        # The About page's closing line, heart and all, reached from the keyboard.
        load(d, "light", "de_DE")
        open_tab(d, "Settings")
        tab_to(d, "the about row", lambda a: a["testid"] == "settings-about")
        press(d, ENTER)
        heart = "[data-route='(tabs)/(settings)/about'] [role=img]"
        wait_for("the about page", lambda: d.script(f"return !!document.querySelector(\"{heart}\")"))
        d.script(f"document.querySelector(\"{heart}\").scrollIntoView({{block: 'end'}}); return true")
        shot(e, d, "about-light-de")

        for theme in ("light", "dark"):
            for locale, tag in LOCALES:
                load(d, theme, locale)
                lang = d.script("return document.documentElement.lang")
                expect(lang == tag, f"{theme}/{tag}: the document's language is {lang!r}")
                open_tab(d, "Home")
                vpn.wait_home(d)
                # A press leaves no ring; Tab from there on draws one.
                open_tab(d, "Home")
                a = active(d)
                expect(a and a["role"] == "tab" and a["outline"] == "none", f"{theme}/{tag}: after a press {a!r}")
                a = tab_to(d, "the country list", lambda a: a["testid"] == "location-country")
                expect(a["outline"] == "solid", f"{theme}/{tag}: no ring on the list reached by Tab: {a!r}")
                a = tab_to(d, "the power switch", lambda a: a["inSwitch"])
                expect(a["outline"] == "solid", f"{theme}/{tag}: no ring on the switch: {a!r}")
                shot(e, d, f"switch-focused-{theme}-{tag}")

                colour, ring = open_list_on_screen(e, d, f"location-list-{theme}-{tag}")
                expect(ring == "none", f"{theme}/{tag}: a press on the list drew the keyboard's ring")
                if theme == "dark":
                    expect(max(colour) < 90, f"{tag}: the list's pop-up is not dark: mean {colour}")
                else:
                    expect(min(colour) > 170, f"{tag}: the list's pop-up is not light: mean {colour}")

                # The add-e-mail screen covers the account page and closes on Escape.
                open_tab(d, "Account")
                vpn.click_button(d, "Add Email & Password")
                modal = "[data-route='(tabs)/(account)/assign-email']"
                wait_for("the add-e-mail screen", lambda: d.script(f"return !!document.querySelector(\"{modal}\")"))
                time.sleep(0.4)
                shot(e, d, f"modal-assign-email-{theme}-{tag}")
                press(d, ESCAPE)
                wait_for("Escape to close the add-e-mail screen",
                         lambda: d.script(f"return !document.querySelector(\"{modal}\")"))

        # Following the system again, the page reads the system's (light) scheme, not its own last one.
        load(d, "system", "en_US")
        expect(d.script("return !matchMedia('(prefers-color-scheme: dark)').matches"
                        " && getComputedStyle(document.documentElement).colorScheme === 'light'"),
               "after dark, the system scheme still reads dark")
    finally:
        w.close()


def case_language_of_parts(e):
    """With German chosen, the texts that stay English carry the language "en" and the German
    ones do not: About's "Key Features" is "en", the home screen "de"; Help, the English texts
    of Diagnostics and the update row of Settings likewise. In English nothing is marked
    with another language. The same languages reach AT-SPI, where the web engine tells a text
    by the object that holds it. Screenshots of About and Settings in German."""
    # With the accessibility bridge, so the web engine serves AT-SPI.
    e.env.pop("NO_AT_BRIDGE", None)
    w = vpn.World(e)
    try:
        d = e.start()
        load(d, "light", "de_DE")
        vpn.wait_home(d)
        home = d.script("return document.querySelector(\"[data-route='(tabs)/(home)/index']\").closest('[lang]').lang")
        expect(home == "de", f"the home screen's language is {home!r}")
        for text, want in (("Getrennt", "de"), ("Land", "de"), ("Home", "en"), ("Settings", "en")):
            got = lang_of(d, text)
            expect(got == want, f"home: the language of {text!r} is {got!r}, not {want!r}")
        told = atspi_locales(e, "Land", "Home")
        expect(told == {"Land": "de", "Home": "en"}, f"home: AT-SPI tells {told!r}")

        open_tab(d, "Settings")
        # The check at start finds no update server here: the row says so, in English.
        wait_for("the update check's failure", lambda: vpn.text_shown(d, "Update failed"), timeout=40)
        for text, want in (("Check for updates", "en"), ("Update failed", "en"), ("Sprache", "de"),
                           ("Design", "de"), ("Über", "de"), ("Einstellungen", "de")):
            got = lang_of(d, text)
            expect(got == want, f"settings: the language of {text!r} is {got!r}, not {want!r}")
        told = atspi_locales(e, "Check for updates", "Sprache")
        expect(told == {"Check for updates": "en", "Sprache": "de"}, f"settings: AT-SPI tells {told!r}")
        shot(e, d, "language-settings-de")

        for testid, shown, texts in (
                ("settings-about", "Key Features", ("Key Features", "Military-grade encryption", "Go back")),
                ("settings-help", "Frequently Asked Questions", ("How can we help?", "Contact Support")),
                ("settings-diagnostics", "Diagnostic data", ("Diagnostic data", "All", "Errors", "Refresh",
                                                             "Copy", "Logs"))):
            vpn.click(d, f"[data-testid={testid}]")
            wait_for(shown, lambda s=shown: lang_of(d, s) != "missing")
            time.sleep(0.4)
            for text in texts:
                got = lang_of(d, text)
                expect(got == "en", f"{testid}: the language of {text!r} is {got!r}")
            if testid == "settings-about":
                told = atspi_locales(e, "Key Features", "Military-grade encryption")
                expect(set(told.values()) == {"en"}, f"about: AT-SPI tells {told!r}")
                shot(e, d, "language-about-de")
            if testid == "settings-diagnostics":
                got = lang_of(d, "Diagnose")
                expect(got == "de", f"diagnostics: the header's language is {got!r}")
                told = atspi_locales(e, "Diagnostic data", "Logs (", "Refresh")
                expect(set(told.values()) == {"en"}, f"diagnostics: AT-SPI tells {told!r}")
            press(d, ESCAPE)
            wait_for("the settings page again", lambda: lang_of(d, "Sprache") == "de")

        load(d, "light", "en_US")
        open_tab(d, "Settings")
        vpn.click(d, "[data-testid=settings-about]")
        wait_for("the About page", lambda: lang_of(d, "Key Features") == "en")
        other = d.script("return [...document.querySelectorAll('[lang]')].filter(el => el.lang !== 'en')"
                         ".map(el => el.outerHTML.slice(0, 120))")
        expect(other == [], f"in English, marked with another language: {other!r}")
    finally:
        w.close()


def case_switch_states(e):
    """The switch, operated from the keyboard, tells its state through off, connecting,
    connected and error, under its name."""
    w = vpn.World(e, ["--handshake-ms", "3000"])
    try:
        d = e.start()
        load(d, "light", "en_US")
        vpn.wait_home(d)
        vpn.wait_switch(d, "disconnected")
        expect(label_of(d, "[data-testid=vpn-switch] [role=switch]") == ("VPN", "switch"),
               f"the switch is {label_of(d, '[data-testid=vpn-switch] [role=switch]')!r}")
        d.script("""
            window.__told = [];
            const seen = () => {
                const s = document.querySelector('[data-testid=vpn-switch] [role=switch]');
                const words = s && document.getElementById(s.getAttribute('aria-describedby'));
                const now = s && [s.getAttribute('aria-checked'), words ? words.textContent : null];
                const last = window.__told[window.__told.length - 1];
                if (now && (!last || last[0] !== now[0] || last[1] !== now[1])) window.__told.push(now);
            };
            new MutationObserver(seen).observe(document.body,
                {subtree: true, childList: true, characterData: true, attributes: true});
            seen();
            return true;""")
        tab_to(d, "the power switch", lambda a: a["inSwitch"])
        press(d, SPACE)
        vpn.wait_switch(d, "connected", timeout=30)
        w.stop_sim()
        vpn.wait_switch(d, "error", timeout=30)
        time.sleep(0.5)
        told = d.script("return window.__told")
        # Still switched on without a daemon: on, in the words "Error".
        want = [["false", "Disconnected"], ["true", "Connecting"], ["true", "Connected"], ["true", "Error"]]
        rest = iter(told)
        expect(all(step in rest for step in want), f"the switch told {told!r}")
        # It stays focused and reachable in error, so the error is heard.
        a = active(d)
        expect(a and a["inSwitch"], f"the focus left the switch in error: {a!r}")
        expect(label_of(d, "[data-testid=vpn-switch] [role=switch]")[0] == "VPN", "the switch lost its name")
    finally:
        w.close()


def unnamed_controls(d, where):
    markup = d.script(CONTROLS)
    expect(markup, f"{where}: no controls found")
    missing = []
    for i, html in enumerate(markup):
        try:
            name, _ = label_of(d, f"[data-a11y-probe='{i}']")
        except AssertionError as err:
            raise AssertionError(f"{where}: no accessible name could be read for {html}: {err}")
        if not name.strip():
            missing.append(html)
    return missing


def case_names(e):
    """Every control of the settings and sign-in screens has a name, in English and German;
    the rows' title and value are named apart; the text fields show the focus ring."""
    d = e.start()
    for locale, tag in LOCALES:
        load(d, "light", locale)
        open_tab(d, "Settings")
        wait_for("the start-at-sign-in switch", lambda: d.script(
            "return !!document.querySelector('[data-testid=settings-autostart-switch]')"))
        missing = unnamed_controls(d, f"settings/{tag}")
        expect(not missing, f"settings/{tag}: controls without a name: {missing}")
        theme_row = label_of(d, "[data-testid=settings-theme]")
        want = ("Theme Light", "button") if tag == "en" else ("Design Hell", "button")
        expect(theme_row == want, f"settings/{tag}: the theme row is {theme_row!r}")
        autostart = label_of(d, "[data-testid=settings-autostart-switch]")
        want = "Autostart app on boot" if tag == "en" else "App beim Start automatisch starten"
        expect(autostart == (want, "switch"), f"settings/{tag}: the start-at-sign-in switch is {autostart!r}")

        open_tab(d, "Account")
        field = wait_for("the sign-in field", lambda: d.script(
            "return !!document.querySelector(\"[aria-label='Email or login code']\")") and
            vpn.element(d, "[aria-label='Email or login code']"))
        d.cmd("POST", f"/element/{field}/clear", {})
        d.cmd("POST", f"/element/{field}/value", {"text": "someone@example.com"})
        pw = vpn.element(d, "[aria-label='Password']")
        d.cmd("POST", f"/element/{pw}/value", {"text": "secret-words"})
        wait_for("the Sign In button", lambda: vpn.button_with(d, "Sign In"))
        time.sleep(0.5)
        missing = unnamed_controls(d, f"sign-in/{tag}")
        expect(not missing, f"sign-in/{tag}: controls without a name: {missing}")
        # The text fields show the ring every other control shows.
        for label in ("Email or login code", "Password"):
            a = tab_to(d, f"the {label} field", lambda a, want=label: a["label"] == want)
            expect(a["outline"] == "solid", f"sign-in/{tag}: no ring on the {label} field: {a!r}")
        shot(e, d, f"sign-in-{tag}")


def case_update_dialog(e):
    """The update dialog, offered at start, keeps Tab and Shift+Tab inside it, the page
    below inert, and closes on Escape."""
    servers = pages.Servers(e)
    program = pages.Program(e)
    try:
        servers.publish(program.payload, "1.15.0")
        page = pages.start_copy(e, program)
        page.ready()
        wait_for("the update offer", lambda: pages.modal(page), timeout=30)
        d = page.d
        time.sleep(0.4)
        shift_tab_from_first(e, d, "the update dialog", "Close", "update-dialog-shift-tab-light-en")
        press(d, ESCAPE)
        wait_for("Escape to close the update dialog", lambda: pages.modal(page) is None)
        expect(not d.script("return !!document.querySelector('[inert]')"), "the page stayed inert")
    finally:
        program.stop_all()
        servers.stop()


CASES = {"keyboard": case_keyboard, "switch_states": case_switch_states, "names": case_names,
         "language_of_parts": case_language_of_parts, "update_dialog": case_update_dialog}


if __name__ == "__main__":
    e2e.run_cases(CASES, add_args=pages.add_update_key, skip=pages.without_update_key)
