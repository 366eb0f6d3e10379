// The view of the main window: widgets at the form's absolute positions, bound to
// the model in app/form_model.h. Every handler reads the widgets into the model,
// runs the model's handler, and writes the model back, so the logic lives in one
// place and is tested without a display.
#include "app/fltk_window.h"

#include "app/cli.h"
#include "app/fltk_dialogs.h"
#include "app/form_model.h"
#include "export/vex_export.h"
#include "platform/gdi/font_resolver.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "resources/logo.xpm"

namespace glyphmill {

namespace {

// The form's font, "MS Sans Serif" 8 point, is 13 pixels high on a 96 dpi screen;
// FLTK's sans face at 11 pixels has the same line height.
constexpr Fl_Font FormFont = FL_HELVETICA;
constexpr Fl_Font FormFontBold = FL_HELVETICA_BOLD;
constexpr Fl_Fontsize FormFontSize = 11;
constexpr int FormLineHeight = 13;

// The classic system colours the form uses: the highlight (navy) and blue.
const Fl_Color HighlightColor = fl_rgb_color(0x00, 0x00, 0x80);
const Fl_Color LinkColor = fl_rgb_color(0x00, 0x00, 0xFF);

constexpr int ClientWidth = 484;
constexpr int ClientHeight = 276;

struct Bounds {
    int left, top, width, height;
};

// The controls' positions, as the form lays them out.
constexpr Bounds imgLogo { 5, 11, 95, 206 };
constexpr Bounds lblFileName { 107, 36, 90, 13 };
constexpr Bounds lblTargetFileName { 107, 68, 90, 13 };
constexpr Bounds edSourceFileName { 200, 32, 250, 21 };
constexpr Bounds btnSourceFileName { 451, 32, 21, 21 };
constexpr Bounds edTargetFileName { 200, 64, 250, 21 };
constexpr Bounds btnTargetFileName { 451, 64, 21, 21 };
constexpr Bounds rgTargetFormat { 161, 104, 289, 105 };
constexpr Bounds btnConvert { 376, 230, 75, 25 };
constexpr Bounds lblMerolith { 1, 225, 107, 49 };

/// A framed group with its caption set into the top edge, and its items arranged in
/// columns, top to bottom and then left to right.
class TRadioGroup final : public Fl_Group {
public:
    TRadioGroup(const Bounds& b, const char* caption, const std::vector<const char*>& items, int columns)
        : Fl_Group(b.left, b.top, b.width, b.height)
        , m_caption(caption)
    {
        box(FL_NO_BOX);
        int count = static_cast<int>(items.size());
        int per_column = (count + columns - 1) / columns;
        int item_width = (b.width - 10) / columns;
        int spare = b.height - FormLineHeight - 5;
        int item_height = spare / per_column;
        int top_margin = FormLineHeight + 1 + (spare % per_column) / 2;
        for (int i = 0; i < count; ++i) {
            int left = (i / per_column) * item_width + 8;
            int top = (i % per_column) * item_height + top_margin;
            auto* button = new Fl_Round_Button(b.left + left, b.top + top, item_width, item_height, items[static_cast<std::size_t>(i)]);
            button->type(FL_RADIO_BUTTON);
            button->labelfont(FormFont);
            button->labelsize(FormFontSize);
            m_items.push_back(button);
        }
        end();
    }

    /// The selected item, or -1 when none is.
    [[nodiscard]] int ItemIndex() const
    {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i]->value())
                return static_cast<int>(i);
        }
        return -1;
    }
    void SetItemIndex(int index)
    {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            m_items[i]->value(static_cast<int>(i) == index ? 1 : 0);
    }
    void OnClick(Fl_Callback* handler, void* data)
    {
        for (Fl_Round_Button* item : m_items)
            item->callback(handler, data);
    }
    [[nodiscard]] const std::vector<Fl_Round_Button*>& Items() const { return m_items; }

protected:
    void draw() override
    {
        fl_color(color());
        fl_rectf(x(), y(), w(), h());
        fl_font(FormFont, FormFontSize);
        int frame_top = y() + FormLineHeight / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), frame_top, w(), h() - (frame_top - y()), color());
        int caption_width = static_cast<int>(fl_width(m_caption));
        fl_color(color());
        fl_rectf(x() + 8, y(), caption_width, FormLineHeight);
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(m_caption, x() + 8, y() + FormLineHeight - fl_descent());
        draw_children();
    }

private:
    const char* m_caption;
    std::vector<Fl_Round_Button*> m_items;
};

/// A label that acts as a link: centred lines, each underlined (FLTK's fonts have no
/// underlined face), a hand cursor while the pointer is over it, a click callback.
class TLinkLabel final : public Fl_Box {
public:
    TLinkLabel(const Bounds& b, std::vector<std::string> lines)
        : Fl_Box(b.left, b.top, b.width, b.height)
        , m_lines(std::move(lines))
    {
        box(FL_NO_BOX);
    }

protected:
    void draw() override
    {
        fl_font(FormFont, FormFontSize);
        fl_color(LinkColor);
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const std::string& line = m_lines[i];
            int width = static_cast<int>(fl_width(line.c_str()));
            int left = x() + (w() - width) / 2;
            int baseline = y() + static_cast<int>(i) * FormLineHeight + FormLineHeight - fl_descent();
            fl_draw(line.c_str(), left, baseline);
            fl_line(left, baseline + 1, left + width - 1, baseline + 1);
        }
    }

    int handle(int event) override
    {
        switch (event) {
        case FL_ENTER:
            window()->cursor(FL_CURSOR_HAND);
            return 1;
        case FL_LEAVE:
            window()->cursor(FL_CURSOR_DEFAULT);
            return 1;
        case FL_MOVE:
        case FL_PUSH:
            return 1;
        case FL_RELEASE:
            if (Fl::event_inside(this))
                do_callback();
            return 1;
        default:
            return Fl_Box::handle(event);
        }
    }

private:
    std::vector<std::string> m_lines;
};

Fl_Box* make_label(const Bounds& b, const char* caption)
{
    auto* label = new Fl_Box(b.left, b.top, b.width, b.height, caption);
    label->box(FL_NO_BOX);
    label->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
    label->labelfont(FormFontBold);
    label->labelsize(FormFontSize);
    label->labelcolor(HighlightColor);
    return label;
}

/// The source field: a file dropped on it (FLTK's drag-and-drop paste, text/uri-list)
/// becomes the source, as if chosen in the open dialog. Other pastes insert text.
class TDropInput final : public Fl_Input {
public:
    TDropInput(int x, int y, int w, int h)
        : Fl_Input(x, y, w, h)
    {
    }
    void (*OnDrop)(const std::string& file, void* data) = nullptr;
    void* DropData = nullptr;

    int handle(int event) override
    {
        switch (event) {
        case FL_DND_ENTER:
        case FL_DND_DRAG:
        case FL_DND_LEAVE:
            return 1;
        case FL_DND_RELEASE:
            m_dropping = true;
            return 1;
        case FL_PASTE:
            if (m_dropping) {
                m_dropping = false;
                if (auto file = FileFromDrop(Fl::event_text() ? Fl::event_text() : ""); file && OnDrop)
                    OnDrop(*file, DropData);
                return 1;
            }
            break;
        default:
            break;
        }
        return Fl_Input::handle(event);
    }

private:
    bool m_dropping = false;
};

Fl_Input* make_edit(const Bounds& b, bool drop_target = false)
{
    Fl_Input* edit = drop_target ? new TDropInput(b.left, b.top, b.width, b.height)
                                 : new Fl_Input(b.left, b.top, b.width, b.height);
    edit->textfont(FormFont);
    edit->textsize(FormFontSize);
    return edit;
}

Fl_Button* make_button(const Bounds& b, const char* caption, Fl_Font font)
{
    auto* button = new Fl_Button(b.left, b.top, b.width, b.height, caption);
    button->labelfont(font);
    button->labelsize(FormFontSize);
    return button;
}

class TMainWindow {
public:
    explicit TMainWindow(TfrmMain& form)
        : m_form(form)
    {
        m_window = std::make_unique<Fl_Double_Window>(ClientWidth, ClientHeight, "Merolith: glyphmill");
        m_window->labelfont(FormFont);
        m_window->labelsize(FormFontSize);
        m_window->callback(on_close, this);
        m_window->xclass("glyphmill");

        // Children are made in tab order: FLTK moves the focus in the order of creation.
        make_label(lblFileName, "Source file:");
        make_label(lblTargetFileName, "Target file:");
        m_source = make_edit(edSourceFileName, true);
        static_cast<TDropInput*>(m_source)->OnDrop = on_drop;
        static_cast<TDropInput*>(m_source)->DropData = this;
        m_source->when(FL_WHEN_CHANGED);
        m_source->callback(on_source_change, this);
        make_button(btnSourceFileName, "...", FormFontBold)->callback(on_browse_source, this);
        m_target = make_edit(edTargetFileName);
        m_target->when(FL_WHEN_NEVER); // the target field has no change handler
        make_button(btnTargetFileName, "...", FormFontBold)->callback(on_browse_target, this);

        std::vector<const char*> items;
        for (int i = 0; i < WindowFormatCount; ++i)
            items.push_back(FormatTable()[static_cast<std::size_t>(i)].Item);
        m_formats = new TRadioGroup(rgTargetFormat, " Target Format ", items, 3);
        m_formats->OnClick(on_format_click, this);

        m_convert = make_button(btnConvert, "Convert It!", FormFont);
        m_convert->callback(on_convert, this);

        auto* link = new TLinkLabel(lblMerolith, { "Visit", "Merolith Software", "homepage" });
        link->callback(on_link, this);

        m_logo = std::make_unique<Fl_Pixmap>(logo_xpm);
        auto* logo = new Fl_Box(imgLogo.left, imgLogo.top, imgLogo.width, imgLogo.height);
        logo->box(FL_NO_BOX);
        logo->image(m_logo.get());

        m_window->end();
        // A fixed size: FLTK then offers neither resizing nor maximising.
        m_window->size_range(ClientWidth, ClientHeight, ClientWidth, ClientHeight);
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Fl::screen_work_area(sx, sy, sw, sh);
        m_window->position(sx + (sw - ClientWidth) / 2, sy + (sh - ClientHeight) / 2);
        push();
    }

    void Show()
    {
        push();
        m_window->show();
        m_form.Visible = true;
    }

private:
    /// The widgets' state into the model.
    void pull()
    {
        m_form.edSourceFileName = m_source->value();
        m_form.edTargetFileName = m_target->value();
        m_form.rgTargetFormatIndex = m_formats->ItemIndex();
    }

    /// The model's state into the widgets. Setting an edit's text runs no callback,
    /// and leaves an unchanged text and its cursor alone.
    void push()
    {
        m_source->value(m_form.edSourceFileName.c_str());
        m_target->value(m_form.edTargetFileName.c_str());
        m_formats->SetItemIndex(m_form.rgTargetFormatIndex);
        if (m_form.btnConvertEnabled)
            m_convert->activate();
        else
            m_convert->deactivate();
    }

    template <void (TfrmMain::*Handler)()>
    static void bind(Fl_Widget*, void* data)
    {
        auto* self = static_cast<TMainWindow*>(data);
        self->pull();
        (self->m_form.*Handler)();
        self->push();
    }

    static constexpr Fl_Callback* on_source_change = &bind<&TfrmMain::edSourceFileNameChange>;
    static constexpr Fl_Callback* on_browse_source = &bind<&TfrmMain::btnSourceFileNameClick>;
    static constexpr Fl_Callback* on_browse_target = &bind<&TfrmMain::btnTargetFileNameClick>;
    static constexpr Fl_Callback* on_format_click = &bind<&TfrmMain::rgTargetFormatClick>;
    static constexpr Fl_Callback* on_convert = &bind<&TfrmMain::btnConvertClick>;
    static constexpr Fl_Callback* on_link = &bind<&TfrmMain::lblMerolithClick>;

    static void on_drop(const std::string& file, void* data)
    {
        auto* self = static_cast<TMainWindow*>(data);
        self->pull();
        self->m_form.OpenSource(file);
        self->push();
    }

    static void on_close(Fl_Widget* widget, void*)
    {
        // Escape closes an FLTK window by default; the form closes only on request.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
            return;
        widget->hide();
    }

    TfrmMain& m_form;
    std::unique_ptr<Fl_Double_Window> m_window;
    std::unique_ptr<Fl_Pixmap> m_logo;
    Fl_Input* m_source = nullptr;
    Fl_Input* m_target = nullptr;
    TRadioGroup* m_formats = nullptr;
    Fl_Button* m_convert = nullptr;
};

// The command-line run's errors go to standard error as well as into the box: a
// user who typed the command sees them where they typed it.
class TEchoedMessages final : public TMessages {
public:
    explicit TEchoedMessages(TMessages& shown)
        : m_shown(shown)
    {
    }
    bool Echo = false;
    void ShowError(const std::string& message) override
    {
        if (Echo)
            std::cerr << "glyphmill: " << message << "\n";
        m_shown.ShowError(message);
    }
    void ShowMessage(const std::string& message) override { m_shown.ShowMessage(message); }
    void OpenAddress(const std::string& address) override { m_shown.OpenAddress(address); }

private:
    TMessages& m_shown;
};

int run_window(const TCommandLine& command)
{
    // DISPLAY may name a server that is not there: then the program works as it does
    // without a display, instead of FLTK's fatal "Can't open display".
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return RunHeadless(command, std::cout, std::cerr);
    fl_open_display(display);

    TFltkFileDialogs dialogs;
    TFltkMessages box;
    TEchoedMessages messages(box);
    TfrmMain form(dialogs, messages);
    form.Settings = command.Settings;
    form.Settings.Warning = [](const std::string& warning) { PrintWarning(std::cerr, warning); };
    if (const char* home = std::getenv("GLYPHMILL_HOMEPAGE"); home && *home)
        form.HomePage = home;

    // As on the form: the controls exist first, then the creation handler runs the
    // command-line mode before the window is shown.
    TMainWindow window(form);
    if (command.Open) {
        // A file manager's "open with": the source filled in, nothing converted yet.
        form.OpenSource(*command.Open);
        KeepFontconfigAtExit(); // as below: the window draws through fontconfig too
        window.Show();
        Fl::run();
        return 0;
    }
    messages.Echo = true;
    form.FormCreate(command.Positional);
    messages.Echo = false;
    if (form.TerminateRequested)
        return 0;
    // From here FLTK has drawn or will draw text through Xft and fontconfig (the error
    // box of a failed command line, the window): their caches must outlive the font
    // resolver's clean-up at exit.
    KeepFontconfigAtExit();
    window.Show();
    Fl::run();
    // A command line that failed stays a failure for the caller, whatever the user
    // did in the window afterwards.
    return command.Positional.empty() ? 0 : 1;
}

} // namespace

} // namespace glyphmill

extern "C" int glyphmill_run_window(const glyphmill::TCommandLine* command) { return glyphmill::run_window(*command); }
