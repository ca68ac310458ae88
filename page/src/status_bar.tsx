import { useLayoutEffect, useRef } from "react";

/** Tells the content column how much of the window's bottom the bar takes, with a gap above it. */
const ROOM_PROPERTY = "--status-room";
const BOTTOM_OFFSET_PX = 20;
const GAP_PX = 12;

export function StatusBar({ text }: { text: string }) {
  const bar = useRef<HTMLDivElement>(null);

  // The content column reserves this room at its end, so that what lies at
  // the bottom of a tab (the Save buttons) can be scrolled clear of the bar.
  useLayoutEffect(() => {
    const el = bar.current;
    const view = el?.parentElement;
    if (!el || !view) return;
    view.style.setProperty(ROOM_PROPERTY, `${el.offsetHeight + BOTTOM_OFFSET_PX + GAP_PX}px`);
    return () => {
      view.style.removeProperty(ROOM_PROPERTY);
    };
  }, [text]);

  return (
    <div className="status-bar" role="status" ref={bar}>
      {text}
    </div>
  );
}
