"""The columns of an Outlook CSV export of a mail folder (its 19, in Outlook's order), and the
date column that scripts add; shared by the scripts that write example and benchmark exports."""

COLUMNS = ["Subject", "Body", "From: (Name)", "From: (Address)", "From: (Type)",
           "To: (Name)", "To: (Address)", "To: (Type)", "CC: (Name)", "CC: (Address)",
           "CC: (Type)", "BCC: (Name)", "BCC: (Address)", "BCC: (Type)",
           "Billing Information", "Categories", "Importance", "Mileage", "Sensitivity",
           "Date (YYYY/MM/DD HH:MM)"]
