# Turns a form description (Qt Designer's .ui file, the one description of the window) into the
# form class that the Win32 framework builds the window from: the controls, their bounds, captions
# and settings, the tab order and the OnClick bindings by name. Run as a script:
#   cmake -DFORM=Unit1.ui -DOUTPUT=ui_Unit1.h -P FormToWin32.cmake
# A property that the Win32 form cannot express stops the build, so that the two windows never
# drift apart unnoticed.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${FORM}" lines ENCODING UTF-8)

# The text of an XML string with its five entities undone, as the body of a C++ u"" literal.
function(quillmark_literal text out)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "u\"${text}\"" PARENT_SCOPE)
endfunction()

set(class_name "")
set(widget_stack "")
set(form_name "")
set(fields "")
set(body "")
set(tab_order "")
set(property "")
set(value "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^<class>([A-Za-z0-9_]+)</class>$" AND widget_stack STREQUAL "" AND class_name STREQUAL "")
    set(class_name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^<widget class=\"([A-Za-z0-9_]+)\" name=\"([A-Za-z0-9_]+)\">$")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(widget_stack STREQUAL "")
      if(NOT kind STREQUAL "TForm")
        message(FATAL_ERROR "${FORM}: the top widget must be a TForm, not ${kind}")
      endif()
      set(form_name "${name}")
      set(target "AForm")
    else()
      if(NOT kind MATCHES "^(TMemo|TButton)$")
        message(FATAL_ERROR "${FORM}: ${name} is a ${kind}, which the Win32 form does not know")
      endif()
      string(APPEND fields "  ${kind}* ${name} = nullptr;\n")
      set(target "${name}")
      set(${name}_kind "${kind}")
    endif()
    list(APPEND widget_stack "${name}")
    set(${name}_code "")
  elseif(line STREQUAL "</widget>")
    list(POP_BACK widget_stack name)
    if(NOT name STREQUAL form_name)
      if(NOT DEFINED ${name}_bounds)
        message(FATAL_ERROR "${FORM}: ${name} has no geometry")
      endif()
      string(APPEND body "    ${name} = AForm.template AddControl<${${name}_kind}>(u\"${name}\", ${${name}_bounds});\n${${name}_code}")
    endif()
  elseif(line MATCHES "^<property name=\"([A-Za-z]+)\"")
    set(property "${CMAKE_MATCH_1}")
    set(x "")
    set(y "")
    set(width "")
    set(height "")
    set(family "")
    set(points "")
    set(value "")
    if(line MATCHES "<(string|bool|enum)[^>]*>(.*)</(string|bool|enum)>")
      set(value "${CMAKE_MATCH_2}")
    endif()
    if(NOT line MATCHES "</property>$")
      continue()
    endif()
  elseif(line MATCHES "^<(x|y|width|height|family|pointsize)>(.*)</")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "pointsize")
      set(points "${CMAKE_MATCH_2}")
    endif()
    continue()
  elseif(line MATCHES "^<(string|bool|enum)[^>]*>(.*)</(string|bool|enum)>$")
    set(value "${CMAKE_MATCH_2}")
    continue()
  elseif(line MATCHES "^<tabstop>([A-Za-z0-9_]+)</tabstop>$")
    list(APPEND tab_order "${CMAKE_MATCH_1}")
    continue()
  elseif(NOT line STREQUAL "</property>")
    continue()
  endif()
  if(NOT line MATCHES "</property>$")
    continue()
  endif()

  # A property has ended: its code goes to the widget it belongs to.
  list(GET widget_stack -1 name)
  set(is_form FALSE)
  if(name STREQUAL form_name)
    set(is_form TRUE)
    set(target "AForm.")
  else()
    set(target "    ${name}->")
  endif()
  if(property STREQUAL "geometry")
    if(is_form)
      string(APPEND body "    AForm.SetClientSize(${width}, ${height});\n")
    else()
      set(${name}_bounds "TBounds{${x}, ${y}, ${width}, ${height}}")
    endif()
  elseif(property STREQUAL "font" AND is_form)
    quillmark_literal("${family}" family_literal)
    string(APPEND body "    AForm.SetFont(${family_literal}, ${points});\n")
  elseif(property STREQUAL "windowTitle" AND is_form)
    quillmark_literal("${value}" literal)
    string(APPEND body "    AForm.SetCaption(${literal});\n")
  elseif(is_form)
    message(FATAL_ERROR "${FORM}: the form's property ${property} is not known to the Win32 form")
  elseif(${name}_kind STREQUAL "TMemo" AND property MATCHES "^(vertical|horizontal)ScrollBarPolicy$")
    set(${name}_${CMAKE_MATCH_1} TRUE)
    if(value STREQUAL "Qt::ScrollBarAlwaysOff")
      set(${name}_${CMAKE_MATCH_1} FALSE)
    endif()
    if(DEFINED ${name}_vertical AND DEFINED ${name}_horizontal)
      string(APPEND ${name}_code "${target}SetScrollBars($<IF:${${name}_horizontal},true,false>, $<IF:${${name}_vertical},true,false>);\n")
    endif()
  elseif(${name}_kind STREQUAL "TMemo" AND property STREQUAL "wordWrap")
    string(APPEND ${name}_code "${target}SetWordWrap(${value});\n")
  elseif(${name}_kind STREQUAL "TMemo" AND property STREQUAL "readOnly")
    string(APPEND ${name}_code "${target}SetReadOnly(${value});\n")
  elseif(${name}_kind STREQUAL "TMemo" AND property STREQUAL "plainText")
    # Qt keeps line breaks as LF; the memo keeps them as CR LF.
    string(REPLACE "\n" "\r\n" value "${value}")
    quillmark_literal("${value}" literal)
    string(APPEND ${name}_code "${target}SetText(${literal});\n")
  elseif(${name}_kind STREQUAL "TButton" AND property STREQUAL "text")
    quillmark_literal("${value}" literal)
    string(APPEND ${name}_code "${target}SetCaption(${literal});\n")
  elseif(${name}_kind STREQUAL "TButton" AND property STREQUAL "OnClick")
    if(NOT value MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${FORM}: ${name}'s OnClick names no method: ${value}")
    endif()
    string(APPEND ${name}_code "${target}OnClick = [&AForm](TObject* Sender) { AForm.${value}(Sender); };\n")
  else()
    message(FATAL_ERROR "${FORM}: ${name}'s property ${property} is not known to the Win32 form")
  endif()
  set(property "")
endforeach()

if(class_name STREQUAL "" OR form_name STREQUAL "")
  message(FATAL_ERROR "${FORM}: no form class or no top widget")
endif()
string(REPLACE ";" ", " tab_list "${tab_order}")
if(NOT tab_list STREQUAL "")
  string(APPEND body "    AForm.SetTabOrder({${tab_list}});\n")
endif()

# Generator expressions are not evaluated in a script: the two booleans above are spelled here.
string(REPLACE "$<IF:TRUE,true,false>" "true" body "${body}")
string(REPLACE "$<IF:FALSE,true,false>" "false" body "${body}")

get_filename_component(form_file "${FORM}" NAME)
file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT [=[
#pragma once

// Made from @form_file@ at build time; change the form description, not this file.

#include "TButton.h"
#include "TForm.h"
#include "TMemo.h"

// The form class shares its declaration with the Qt build, whose meta-object markers mean
// nothing here.
#ifndef Q_OBJECT
#define Q_OBJECT
#endif
#ifndef Q_INVOKABLE
#define Q_INVOKABLE
#endif

namespace Ui {

// The controls of @form_name@ and how they are made.
class @class_name@ {
 public:
@fields@
  // Makes AForm's window (window class "@class_name@") and its controls, fills the fields above
  // and binds each OnClick to AForm's method of the name that the description gives.
  template <class TOwner>
  void CreateControls(TOwner& AForm) {
    AForm.CreateHandle(u"@class_name@");
@body@  }
};

}  // namespace Ui
]=])
# Only a changed result touches the header, so that an unchanged form rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
