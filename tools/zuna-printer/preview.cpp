// Receipt preview renderer (ESC/POS interpreter drawing with cairo).
#include "preview.hpp"

namespace zuna::preview {

Status<std::string> render_png(std::string_view, const std::string&) {
    return err(std::string("preview is not available yet"));
}

}  // namespace zuna::preview
