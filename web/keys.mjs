// The row of keys under the screen, for the phones and tablets whose
// keyboards lack them: each sends what the keyboard's own key sends
// through xterm.js, the cursor keys, Home and End in both of the cursor
// key modes the program may set (normal: CSI, application: SS3). `press`
// is the key's name for a driven browser's keyboard.
export const KEY_ROW = [
  { label: 'Esc', name: 'Escape', press: 'Escape', normal: '\x1b' },
  { label: 'Ins', name: 'Insert', press: 'Insert', normal: '\x1b[2~' },
  { label: 'Del', name: 'Delete', press: 'Delete', normal: '\x1b[3~' },
  { label: '←', name: 'Left', press: 'ArrowLeft', normal: '\x1b[D', application: '\x1bOD' },
  { label: '→', name: 'Right', press: 'ArrowRight', normal: '\x1b[C', application: '\x1bOC' },
  { label: 'Home', name: 'Home', press: 'Home', normal: '\x1b[H', application: '\x1bOH' },
  { label: 'End', name: 'End', press: 'End', normal: '\x1b[F', application: '\x1bOF' },
  { label: 'Tab', name: 'Tab', press: 'Tab', normal: '\t' },
  { label: 'Ctrl-C', name: 'Control C', press: 'Control+c', normal: '\x03' },
];

// What a key of the row sends, in the terminal's cursor key mode.
export function keySequence(key, applicationCursorKeys) {
  return applicationCursorKeys && key.application !== undefined ? key.application : key.normal;
}

// The key that moves the focus out of the terminal (to the control before
// it, as Shift+Tab does anywhere else); the line editor has no use for it.
export function leavesTerminal(event) {
  return event.type === 'keydown' && event.key === 'Tab' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}
