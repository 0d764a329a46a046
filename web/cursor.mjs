// The text cursor: the shape the program sets (DECSCUSR: a block in insert
// mode, an underline otherwise), blinking as a PC's does, by a timer of the
// page's own instead of xterm.js's CSS animation. An animation that never
// ends keeps a frame pending, and Chromium holds back the tasks that come
// after a key (the WebSocket's echo among them) until that frame is drawn:
// a frame more on every key. The timer also rests while keys come, so that
// the cursor stays lit while one types and no frame is pending then.
export const BLINK_MS = 267;          // on and off, as the VGA cursor
export const STEADY_AFTER_KEY_MS = 600;

const OFF_CLASS = 'cursor-off';

// A terminal opened in `element`: its cursor from now on.
export function startCursor(terminal, element) {
  let blinking = true;
  let off = false;
  let lastKey = -Infinity;
  const show = () => {
    if (!off) return;
    off = false;
    element.classList.remove(OFF_CLASS);
  };
  // DECSCUSR 0 (the terminal's default) is the PC's: a blinking underline.
  terminal.parser.registerCsiHandler({ intermediates: ' ', final: 'q' }, (params) => {
    const style = Number(params[0] ?? 0);
    if (style > 6) return true;
    const shape = style === 0 || style >= 3 && style <= 4 ? 'underline' : style <= 2 ? 'block' : 'bar';
    if (terminal.options.cursorStyle !== shape) terminal.options.cursorStyle = shape;
    blinking = style === 0 || style % 2 === 1;
    show();
    return true;
  });
  // A cursor that moves is lit at once.
  terminal.onWriteParsed(show);
  // Only noted: a change to the page while a key is handled is what
  // would keep a frame pending. The echo lights the cursor.
  element.addEventListener('keydown', () => { lastKey = performance.now(); }, true);
  const timer = setInterval(() => {
    if (off) show();
    else if (blinking && performance.now() - lastKey >= STEADY_AFTER_KEY_MS) {
      off = true;
      element.classList.add(OFF_CLASS);
    }
  }, BLINK_MS);
  return { stop: () => clearInterval(timer) };
}
