// The test shell's org.gnome.Shell.Eval answers only in unsafe mode. The
// shell loads extensions as ES modules from version 45 on.
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class UnsafeModeExtension extends Extension {
    enable() {
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}
