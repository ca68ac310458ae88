import { createRoot } from "react-dom/client";
import { SettingsPage } from "./settings_page";
import "./styles.css";

// No StrictMode: its doubled effects would load the settings and subscribe twice.
createRoot(document.getElementById("root")!).render(<SettingsPage />);
