// A drag source for the window tests: a small window titled "dnd source" that starts
// a drag of the text given on its command line (a text/uri-list) when pressed, as a
// file manager does when a file is dragged out of it.
//     glyphmill_dnd_source 'file:///path/to/file.emf'
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>

#include <cstring>
#include <string>

namespace {

class DragBox final : public Fl_Box {
public:
    DragBox(int x, int y, int w, int h, std::string text)
        : Fl_Box(x, y, w, h, "drag me")
        , m_text(std::move(text))
    {
        box(FL_UP_BOX);
    }
    int handle(int event) override
    {
        if (event == FL_PUSH)
            return 1;
        if (event == FL_DRAG) {
            Fl::copy(m_text.c_str(), static_cast<int>(m_text.size()), 0);
            Fl::dnd();
            return 1;
        }
        return Fl_Box::handle(event);
    }

private:
    std::string m_text;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Fl_Window window(120, 60, "dnd source");
    new DragBox(10, 10, 100, 40, std::string(argv[1]) + "\r\n");
    window.end();
    window.show();
    return Fl::run();
}
