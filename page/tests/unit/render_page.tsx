import { render, screen } from "@testing-library/react";
import { SettingsPage } from "../../src/settings_page";
import { FakeHost } from "./fake_host";

/** Renders the page against host and waits until the load has finished. */
export async function render_page(host: FakeHost) {
  host.install();
  const view = render(<SettingsPage />);
  await screen.findByRole("heading", { name: "Automation Actions" });
  return view;
}

export function key_field(): HTMLInputElement {
  return screen.getByLabelText(/^API Key/) as HTMLInputElement;
}
