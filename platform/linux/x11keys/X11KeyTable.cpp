#include "platform/linux/x11keys/X11KeyTable.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tralivo::native {

unsigned long keysymForVirtualKeyCode(std::uint32_t code) {
    switch (code) {
    // Letters.
    case 0: return XK_a;
    case 11: return XK_b;
    case 8: return XK_c;
    case 2: return XK_d;
    case 14: return XK_e;
    case 3: return XK_f;
    case 5: return XK_g;
    case 4: return XK_h;
    case 34: return XK_i;
    case 38: return XK_j;
    case 40: return XK_k;
    case 37: return XK_l;
    case 46: return XK_m;
    case 45: return XK_n;
    case 31: return XK_o;
    case 35: return XK_p;
    case 12: return XK_q;
    case 15: return XK_r;
    case 1: return XK_s;
    case 17: return XK_t;
    case 32: return XK_u;
    case 9: return XK_v;
    case 13: return XK_w;
    case 7: return XK_x;
    case 16: return XK_y;
    case 6: return XK_z;
    // Digits.
    case 29: return XK_0;
    case 18: return XK_1;
    case 19: return XK_2;
    case 20: return XK_3;
    case 21: return XK_4;
    case 23: return XK_5;
    case 22: return XK_6;
    case 26: return XK_7;
    case 28: return XK_8;
    case 25: return XK_9;
    // Punctuation: the unshifted symbol of the physical key.
    case 47: return XK_period;
    case 39: return XK_apostrophe;
    case 30: return XK_bracketright;
    case 41: return XK_semicolon;
    case 44: return XK_slash;
    case 42: return XK_backslash;
    case 43: return XK_comma;
    case 24: return XK_equal;
    case 50: return XK_grave;
    case 33: return XK_bracketleft;
    case 27: return XK_minus;
    case 49: return XK_space;
    case 48: return XK_Tab;
    case 36: return XK_Return;
    // Modifiers: command is Super, option is Alt.
    case 55: return XK_Super_L;
    case 54: return XK_Super_R;
    case 58: return XK_Alt_L;
    case 61: return XK_Alt_R;
    case 59: return XK_Control_L;
    case 62: return XK_Control_R;
    case 56: return XK_Shift_L;
    case 60: return XK_Shift_R;
    case 63: return 0;  // fn never reaches the X server
    case 57: return XK_Caps_Lock;
    // Navigation.
    case 116: return XK_Prior;
    case 121: return XK_Next;
    case 115: return XK_Home;
    case 119: return XK_End;
    case 126: return XK_Up;
    case 124: return XK_Right;
    case 125: return XK_Down;
    case 123: return XK_Left;
    // Function keys.
    case 122: return XK_F1;
    case 120: return XK_F2;
    case 99: return XK_F3;
    case 118: return XK_F4;
    case 96: return XK_F5;
    case 97: return XK_F6;
    case 98: return XK_F7;
    case 100: return XK_F8;
    case 101: return XK_F9;
    case 109: return XK_F10;
    case 103: return XK_F11;
    case 111: return XK_F12;
    case 105: return XK_F13;
    case 107: return XK_F14;
    case 113: return XK_F15;
    case 106: return XK_F16;
    case 64: return XK_F17;
    case 79: return XK_F18;
    case 80: return XK_F19;
    case 90: return XK_F20;
    // Keypad.
    case 82: return XK_KP_0;
    case 83: return XK_KP_1;
    case 84: return XK_KP_2;
    case 85: return XK_KP_3;
    case 86: return XK_KP_4;
    case 87: return XK_KP_5;
    case 88: return XK_KP_6;
    case 89: return XK_KP_7;
    case 91: return XK_KP_8;
    case 92: return XK_KP_9;
    case 71: return XK_Clear;
    case 65: return XK_KP_Decimal;
    case 75: return XK_KP_Divide;
    case 76: return XK_KP_Enter;
    case 81: return XK_KP_Equal;
    case 78: return XK_KP_Subtract;
    case 67: return XK_KP_Multiply;
    case 69: return XK_KP_Add;
    // Editing and media.
    case 53: return XK_Escape;
    case 51: return XK_BackSpace;
    case 117: return XK_Delete;
    case 114: return XK_Help;
    case 72: return XF86XK_AudioRaiseVolume;
    case 73: return XF86XK_AudioLowerVolume;
    case 74: return XF86XK_AudioMute;
    default: return 0;
    }
}

}  // namespace tralivo::native

#include <X11/Xlib.h>

namespace tralivo::native {

unsigned char keycodeForVirtualKeyCode(Display* display, std::uint32_t code) {
    unsigned long keysym = keysymForVirtualKeyCode(code);
    if (!keysym) return 0;
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    // PC keyboards have Insert where the Mac keyboard has Help.
    if (!keycode && keysym == XK_Help) keycode = XKeysymToKeycode(display, XK_Insert);
    return keycode;
}

unsigned int modifierMaskForKeysym(Display* display, unsigned long keysym) {
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (!keycode) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == keycode) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace tralivo::native
